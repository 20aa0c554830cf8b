#pragma once
// What the plug-ins' routes use: the configuration (the inbound token).
#include "corvane/config/server_config.hpp"

namespace brenlow::plugin {

struct Services {
    corvane::config::ServerConfig config;
};

}  // namespace brenlow::plugin
