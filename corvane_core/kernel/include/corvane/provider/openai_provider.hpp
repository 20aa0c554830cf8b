#pragma once
// The provider that speaks the OpenAI-compatible chat-completions protocol.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/http/client.hpp"
#include "corvane/provider/provider.hpp"
#include "corvane/server_config/provider_config.hpp"

namespace corvane {

inline constexpr std::string_view kProviderLogTarget = "corvane_core::openai_provider";

namespace openai {

// One message of the request's "messages" array, appended to `out` as a JSON object.
void append_message_wire(std::string& out, const Message& m);
// The request's "messages" array, appended to `out` as JSON text: `lead`,
// then `rest`.
void append_messages_wire(std::string& out, std::span<const Message> lead, std::span<const Message> rest);
inline void append_messages_wire(std::string& out, const std::vector<Message>& messages) {
    append_messages_wire(out, {}, messages);
}

// The request body: members in ascending name order at every level. With
// `stream_usage` it asks for the usage in the stream ("stream_options":
// {"include_usage": true}).
std::string request_body(const InferenceRequest& request, const std::string& model, bool deepseek,
                         bool stream_usage = false);

}  // namespace openai

// How a provider asks for and reads its answers.
struct AnswerSettings {
    // An answer stream's line longer than this fails the attempt (0: no such limit).
    std::uint64_t max_line_bytes = config::kDefaultStreamLineBytes;
    // Each request asks for the usage in the stream.
    bool stream_usage = true;
    // A "<think>" block at the start of an answer is reasoning, not the answer.
    bool think_tags = true;
};

class OpenAiProvider final : public ModelProvider {
public:
    // Key and model are trimmed; trailing "/" are removed from the base URL.
    // The service is read over the client's own connections (plain or TLS;
    // ClientOptions::own_connections is set).
    OpenAiProvider(std::string api_key, std::string base_url, std::string model,
                   http::ClientOptions client_options = {}, AnswerSettings answers = {});

    std::string name() const override { return "openai-compatible"; }
    // The client's limit for one transfer bounds the whole call: every
    // attempt, the pauses between them and a wait the service asked for.
    std::optional<std::chrono::milliseconds> call_limit() const override { return client_.options().timeout; }
    std::optional<WrittenHistory> write_history(std::span<const Message> lead,
                                                std::span<const Message> history) const override;
    std::optional<WrittenHistory> write_context(std::span<const Message> lead, Context& context) const override;
    boost::asio::awaitable<Result<StreamReceiver, InferenceError>> complete(InferenceRequest request) override;

    const std::string& base_url() const { return base_url_; }
    const std::string& model() const { return model_; }
    const AnswerSettings& answers() const { return answers_; }

private:
    std::string api_key_;
    std::string base_url_;
    std::string model_;
    http::Client client_;
    AnswerSettings answers_;
};

}  // namespace corvane
