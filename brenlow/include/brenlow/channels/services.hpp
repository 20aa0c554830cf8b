#pragma once
// What a chat channel (Telegram, VK, e-mail) uses of the kernel: the turn
// runner and the parts it reads, each held by a pointer that keeps the
// kernel alive.
#include <memory>

namespace corvane {
class Conversations;
class ProcessTable;
class ServiceSlots;
class SessionTable;
class TemplateShelf;
class ToolCatalog;
class TurnRunner;
class UserRegistry;
}  // namespace corvane

namespace brenlow::channels {

struct Services {
    std::shared_ptr<corvane::TurnRunner> runner;            // runs the turns
    std::shared_ptr<corvane::ServiceSlots> slots;           // the user registry as it is now
    std::shared_ptr<corvane::Conversations> conversations;  // sessions opened and closed, messages, presses
    std::shared_ptr<corvane::TemplateShelf> templates;      // the agent's template
    std::shared_ptr<const corvane::SessionTable> sessions;  // a conversation's session
    std::shared_ptr<const corvane::ProcessTable> processes;  // welcomes, figures and holds of processes
    std::shared_ptr<corvane::ToolCatalog> tools;            // the tools' `ui` hints
};

// Who the channel's senders are now; none without a user database.
std::shared_ptr<corvane::UserRegistry> user_registry_of(const Services& services);

}  // namespace brenlow::channels
