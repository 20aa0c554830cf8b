/*
 * Builds a model client from the configured key or, failing that, one from the environment.
 * Without a key build_client returns null, so callers must check.
 */
#include "corvane/config/provider_config.hpp"

#include "corvane/provider/openai_provider.hpp"
#include "corvane/platform/env.hpp"

namespace corvane::config {

std::string ProviderConfig::resolve_api_key() const {
    if (!api_key.empty()) return api_key;
    // Order matters: the first variable that yields a value ends the search.
    for (std::string_view name : {kApiKeyEnv, kVendorApiKeyEnv})
        if (auto value = platform::get_env(name)) return std::move(*value);
    return {};
}

std::shared_ptr<ModelProvider> ProviderConfig::build_client() const {
    std::string key = resolve_api_key();
    if (key.empty()) return nullptr;
    return std::make_shared<OpenAiProvider>(std::move(key), base_url, model);
}

}  // namespace corvane::config
