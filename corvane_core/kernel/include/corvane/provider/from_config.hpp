#pragma once
// The model client that a provider section of server.yaml describes.
#include <memory>

#include "corvane/provider/provider.hpp"
#include "corvane/server_config/provider_config.hpp"

namespace corvane {

// A client for `section`, or null when it has no key (see
// ProviderConfig::resolve_api_key). The client drops the trailing "/" of
// `base_url`; `pricing` stays with the caller. Nothing is logged here: the
// caller decides what a missing key means.
std::shared_ptr<ModelProvider> build_client(const config::ProviderConfig& section);

}  // namespace corvane
