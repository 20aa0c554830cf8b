#pragma once
// What the inbound endpoint uses: the kernel's parts a message goes through,
// the inbound section (its token) and the chat section (the turn wait).
#include <memory>

#include "brenlow/chat/settings.hpp"
#include "brenlow/plugin/settings.hpp"

namespace corvane {
class Conversations;
class TurnRunner;
class UserRegistry;
}  // namespace corvane

namespace brenlow::inbound {

struct Services {
    std::shared_ptr<corvane::TurnRunner> runner;            // opens and runs the turn
    std::shared_ptr<corvane::Conversations> conversations;  // the session and its message
    // Who the sender is; none without a user database.
    std::shared_ptr<corvane::UserRegistry> user_registry;
    plugin::InboundConfig inbound;
    chat::ChatConfig chat;  // how long a message waits for the earlier turn
};

}  // namespace brenlow::inbound
