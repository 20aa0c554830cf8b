#pragma once
// What the inbound endpoint uses: the kernel, its settings and the turn
// slots it shares with the chat endpoint.
#include <memory>

#include "brenlow/chat/turn.hpp"
#include "corvane/config/server_config.hpp"
#include "corvane/kernel/kernel.hpp"

namespace brenlow::inbound {

struct Services {
    std::shared_ptr<corvane::Kernel> kernel;
    corvane::config::ServerConfig config;
    std::shared_ptr<chat::ProcessTurnSlots> turn_slots;
};

}  // namespace brenlow::inbound
