#include "corvane/config/provider_config.hpp"

#include <algorithm>
#include <chrono>

#include "corvane/provider/openai_provider.hpp"
#include "corvane/platform/env.hpp"

namespace corvane::config {

std::string ProviderConfig::resolve_api_key() const {
    if (!api_key.empty()) return api_key;
    for (std::string_view name : {kApiKeyEnv, kVendorApiKeyEnv})
        if (auto value = platform::get_env(name)) return std::move(*value);
    return {};
}

std::shared_ptr<ModelProvider> ProviderConfig::build_client() const {
    std::string key = resolve_api_key();
    if (key.empty()) return nullptr;
    http::ClientOptions options;
    // Beyond about a century a limit means "none"; the clock's range is kept.
    if (stream_idle_secs != 0)
        options.idle_timeout = std::chrono::seconds(std::min<std::uint64_t>(stream_idle_secs, 1ull << 32));
    return std::make_shared<OpenAiProvider>(std::move(key), base_url, model, std::move(options));
}

}  // namespace corvane::config
