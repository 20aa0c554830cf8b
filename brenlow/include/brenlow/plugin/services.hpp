#pragma once
// What the plug-ins' routes use: the inbound section (its token).
#include "corvane/config/server_config.hpp"

namespace brenlow::plugin {

struct Services {
    corvane::config::InboundConfig inbound;
};

}  // namespace brenlow::plugin
