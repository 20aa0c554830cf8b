#pragma once
// The `feedback` section of server.yaml: how long a vote's texts may be and
// how many votes one client and one session may give. Registered with the
// server configuration's reader (`kServerFeedback`).
#include <cstdint>
#include <string_view>

#include "corvane/config/describe.hpp"
#include "corvane/config/section_handle.hpp"
#include "corvane/server_config/server_config.hpp"

namespace brenlow::admin {

struct FeedbackConfig {
    // Bytes each of a vote's `user_text` and `answer_text` may have.
    std::uint64_t max_text_bytes = 65536;
    // Votes one client address, and votes on one session, a minute; 0: no limit.
    std::uint64_t votes_per_client_per_minute = 60;
    std::uint64_t votes_per_session_per_minute = 30;
    friend bool operator==(const FeedbackConfig&, const FeedbackConfig&) = default;
};

}  // namespace brenlow::admin

namespace corvane::config {

template <>
struct Describe<brenlow::admin::FeedbackConfig> {
    using T = brenlow::admin::FeedbackConfig;
    static constexpr std::string_view name = "FeedbackConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(max_text_bytes),
        CORVANE_FIELD(votes_per_client_per_minute),
        CORVANE_FIELD(votes_per_session_per_minute),
    };
};

}  // namespace corvane::config

extern template class corvane::config::Section<corvane::config::ServerConfig, brenlow::admin::FeedbackConfig>;

namespace brenlow::admin {

// The `feedback` section of server.yaml, written after `chat`.
inline const corvane::config::Section<corvane::config::ServerConfig, FeedbackConfig> kServerFeedback{"feedback", 55};

}  // namespace brenlow::admin
