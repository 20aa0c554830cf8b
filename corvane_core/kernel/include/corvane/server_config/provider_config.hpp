#pragma once
// One model provider: an OpenAI-compatible chat-completions service, its
// model, its API key and the prices charged for its tokens. The `provider`
// section of server.yaml and every entry of `models` are one of these; the
// client it describes comes from provider/from_config.hpp.
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/config/describe.hpp"
#include "corvane/server_config/pricing.hpp"

namespace corvane::config {

// The default vendor's OpenAI-compatible API root and model.
inline constexpr std::string_view kDefaultProviderBaseUrl = "https://api.deepseek.com";
inline constexpr std::string_view kDefaultProviderModel = "deepseek-v4-flash";

// Where a key comes from when the section has none, in this order.
inline constexpr std::string_view kApiKeyEnv = "CORVANE_API_KEY";
inline constexpr std::string_view kVendorApiKeyEnv = "DEEPSEEK_API_KEY";

// The longest line of an answer stream by default: far above any event a
// model sends (a piece of text, a piece of a tool call's arguments).
inline constexpr std::uint64_t kDefaultStreamLineBytes = std::uint64_t{1} << 20;
// The largest answer stream by default: far above the longest answer a model
// writes in one call (a few thousand tokens, each piece an event of about
// 200 bytes, its reasoning included).
inline constexpr std::uint64_t kDefaultStreamBytes = std::uint64_t{64} << 20;

struct ProviderConfig {
    std::string base_url = std::string(kDefaultProviderBaseUrl);
    std::string model = std::string(kDefaultProviderModel);
    std::string api_key;  // empty: taken from the environment; never shown or logged
    Pricing pricing;
    // An answer stream that sends nothing for this long (waiting for its
    // head, or between two pieces) fails its attempt; 0: no such limit.
    std::uint64_t stream_idle_secs = 60;
    // An answer stream that sends a line longer than this (its line feed not
    // counted) fails its attempt as soon as that much of the line came; 0:
    // no such limit.
    std::uint64_t stream_max_line_bytes = kDefaultStreamLineBytes;
    // An answer stream longer than this in all fails its attempt as soon as
    // that much of it came, so an answer that never ends holds that much of
    // the server at most; 0: no such limit.
    std::uint64_t stream_max_bytes = kDefaultStreamBytes;
    // Each request asks for the answer's usage in its stream ("stream_options":
    // {"include_usage": true}), which many services send only when asked;
    // off for a service that refuses the member.
    bool stream_usage = true;
    // A "<think>" block at the start of an answer (a reasoning model served
    // without a reasoning field of its own) is reasoning, kept out of the
    // answer; off for agents whose answers may begin with that text.
    bool think_tags = true;

    // The key to call the provider with: `api_key` when it is not empty
    // (the environment is then not read at all); otherwise CORVANE_API_KEY
    // when it is set, even to the empty text; otherwise DEEPSEEK_API_KEY;
    // otherwise the empty text, which means "no key". A variable whose value
    // is not valid UTF-8 counts as unset.
    std::string resolve_api_key() const;

    friend bool operator==(const ProviderConfig&, const ProviderConfig&) = default;
};

template <>
struct Describe<ProviderConfig> {
    using T = ProviderConfig;
    static constexpr std::string_view name = "ProviderConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(base_url),
        CORVANE_FIELD(model),
        CORVANE_FIELD(api_key, kSecret),
        CORVANE_FIELD(pricing),
        CORVANE_FIELD(stream_idle_secs),
        CORVANE_FIELD(stream_max_line_bytes),
        CORVANE_FIELD(stream_max_bytes),
        CORVANE_FIELD(stream_usage),
        CORVANE_FIELD(think_tags),
    };
};

}  // namespace corvane::config
