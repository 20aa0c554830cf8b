#pragma once
// What the chat endpoint and the continuations use: the kernel's parts they
// read, the chat settings, the tools' `ui` hints, the stored continuations
// and the credentials.
#include <memory>
#include <string>

#include "brenlow/chat/continuation_store.hpp"
#include "brenlow/chat/settings.hpp"
#include "brenlow/identity/access.hpp"

namespace corvane {
class BudgetBook;
class Conversations;
class ProcessControl;
class ProcessTable;
class SessionTable;
class TemplateShelf;
class ToolCatalog;
class TurnRunner;
class UserRegistry;
}  // namespace corvane

namespace brenlow::chat {

struct SessionQuota;  // session_quota.hpp
std::shared_ptr<SessionQuota> new_session_quota();

struct Services : identity::Access {
    std::shared_ptr<corvane::TurnRunner> runner;  // opens and runs the turns
    // A template's agent for a request without session: spawned, pinned and
    // put in its budget group.
    std::shared_ptr<corvane::ProcessControl> control;
    std::shared_ptr<corvane::BudgetBook> budgets;
    std::shared_ptr<corvane::Conversations> conversations;   // sessions, messages, resumed calls
    std::shared_ptr<const corvane::ProcessTable> processes;  // the processes a request may name
    std::shared_ptr<corvane::SessionTable> sessions;         // whose session it is
    std::shared_ptr<corvane::TemplateShelf> templates;       // the template asked for
    std::shared_ptr<corvane::ToolCatalog> tools;             // the tools' `ui` hints
    // Who the web caller is; none without a user database.
    std::shared_ptr<corvane::UserRegistry> user_registry;
    ChatConfig chat;
    std::shared_ptr<chat::ContinuationStore> continuations = chat::new_store();
    // The sessions each client opened and holds (session_quota.hpp), and the
    // wait a client over its live limit is told: the idle sweep's period.
    std::shared_ptr<chat::SessionQuota> session_quota = new_session_quota();
    std::uint64_t live_wait_secs = 60;
};

}  // namespace brenlow::chat
