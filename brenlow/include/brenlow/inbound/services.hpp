#pragma once
// What the inbound endpoint uses: the kernel, the inbound section (its
// token) and the chat section (the turn wait).
#include <memory>

#include "brenlow/chat/settings.hpp"
#include "brenlow/plugin/settings.hpp"

namespace corvane {
class Kernel;
}

namespace brenlow::inbound {

struct Services {
    std::shared_ptr<corvane::Kernel> kernel;
    plugin::InboundConfig inbound;
    chat::ChatConfig chat;  // how long a message waits for the earlier turn
};

}  // namespace brenlow::inbound
