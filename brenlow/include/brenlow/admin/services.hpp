#pragma once
// What the administration handlers use: the kernel and its stores, the
// configuration, the registered workflows and the credentials.
#include <memory>

#include "brenlow/identity/access.hpp"
#include "corvane/config/server_config.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/kernel/services.hpp"

namespace corvane {
class Kernel;
}

namespace brenlow::workflow {
class WorkflowEngine;
}

namespace brenlow::admin {

struct Services : identity::Access {
    std::shared_ptr<corvane::Kernel> kernel;
    std::shared_ptr<corvane::EventDb> event_db;
    std::shared_ptr<corvane::MessageBackend> message_store;
    corvane::config::ServerConfig config;
    // The registered workflows and their run history; none without an engine.
    std::shared_ptr<const workflow::WorkflowEngine> workflows;
};

}  // namespace brenlow::admin
