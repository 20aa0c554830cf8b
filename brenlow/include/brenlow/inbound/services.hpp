#pragma once
// What the inbound endpoint uses: the kernel, the inbound section (its
// token) and the chat section (the turn wait).
#include <memory>

#include "corvane/config/server_config.hpp"

namespace corvane {
class Kernel;
}

namespace brenlow::inbound {

struct Services {
    std::shared_ptr<corvane::Kernel> kernel;
    corvane::config::InboundConfig inbound;
    corvane::config::ChatConfig chat;  // how long a message waits for the earlier turn
};

}  // namespace brenlow::inbound
