#pragma once
// What the session, agent and model handlers use: the kernel's parts they
// read, the event database and the message store, and the credentials.
#include <memory>

#include "brenlow/identity/access.hpp"

namespace corvane {
class BudgetBook;
class Conversations;
class EventDb;
class MessageBackend;
class ProcessControl;
class ProcessTable;
class SessionTable;
class TemplateShelf;
class UserRegistry;
}  // namespace corvane

namespace brenlow::sessions {

struct Services : identity::Access {
    std::shared_ptr<corvane::ProcessControl> control;       // the agents API starts and kills processes
    std::shared_ptr<corvane::BudgetBook> budgets;           // the group a killed session leaves
    std::shared_ptr<corvane::SessionTable> session_table;    // the kernel's sessions()
    std::shared_ptr<const corvane::ProcessTable> processes;  // the processes shown
    std::shared_ptr<corvane::TemplateShelf> templates;       // the templates listed
    std::shared_ptr<corvane::Conversations> conversations;   // what closes a session
    // Who the web caller is; none without a user database.
    std::shared_ptr<corvane::UserRegistry> user_registry;
    std::shared_ptr<corvane::EventDb> event_db;
    std::shared_ptr<corvane::MessageBackend> message_store;
};

}  // namespace brenlow::sessions
