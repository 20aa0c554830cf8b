#pragma once
// What the session, agent and model handlers use: the kernel and its session
// table, the event database and the message store, and the credentials.
#include <memory>

#include "brenlow/identity/access.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/kernel/services.hpp"

namespace corvane {
class Kernel;
class SessionTable;
}

namespace brenlow::sessions {

struct Services : identity::Access {
    std::shared_ptr<corvane::Kernel> kernel;
    std::shared_ptr<corvane::SessionTable> session_table;  // the kernel's sessions()
    std::shared_ptr<corvane::EventDb> event_db;
    std::shared_ptr<corvane::MessageBackend> message_store;
};

}  // namespace brenlow::sessions
