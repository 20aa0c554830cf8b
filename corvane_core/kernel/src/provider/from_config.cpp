/*
 * Builds the model provider from its config section, or gives a null pointer when no API key
 * resolves, so callers must check; an idle or body limit of 0 leaves that HTTP option at its
 * default.
 */
#include "corvane/provider/from_config.hpp"

#include <algorithm>
#include <chrono>

#include "corvane/provider/openai_provider.hpp"

namespace corvane {

std::shared_ptr<ModelProvider> build_client(const config::ProviderConfig& section) {
    std::string key = section.resolve_api_key();
    if (key.empty()) return nullptr;
    http::ClientOptions options;
    // Beyond about a century a limit means "none"; the clock's range is kept.
    if (section.stream_idle_secs != 0)
        options.idle_timeout = std::chrono::seconds(std::min<std::uint64_t>(section.stream_idle_secs, 1ull << 32));
    if (section.stream_max_bytes != 0) options.max_body_bytes = section.stream_max_bytes;
    // Filled by position, so the order must follow the struct's fields. A line limit of 0 is
    // passed on as it is, and the stream reader then checks no line's length.
    const AnswerSettings answers{section.stream_max_line_bytes, section.stream_usage, section.think_tags};
    return std::make_shared<OpenAiProvider>(std::move(key), section.base_url, section.model, std::move(options),
                                            answers);
}

}  // namespace corvane
