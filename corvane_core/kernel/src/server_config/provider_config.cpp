#include "corvane/server_config/provider_config.hpp"

#include "corvane/platform/env.hpp"

namespace corvane::config {

std::string ProviderConfig::resolve_api_key() const {
    if (!api_key.empty()) return api_key;
    for (std::string_view name : {kApiKeyEnv, kVendorApiKeyEnv})
        if (auto value = platform::get_env(name)) return std::move(*value);
    return {};
}

}  // namespace corvane::config
