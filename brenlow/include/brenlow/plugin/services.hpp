#pragma once
// What the plug-ins' routes use: the inbound section (its token).
#include "brenlow/plugin/settings.hpp"

namespace brenlow::plugin {

struct Services {
    InboundConfig inbound;
};

}  // namespace brenlow::plugin
