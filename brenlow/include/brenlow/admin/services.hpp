#pragma once
// What the administration handlers use: the kernel and its stores, the
// provider and kernel settings, the registered workflows and the credentials.
#include <memory>

#include "brenlow/identity/access.hpp"
#include "corvane/config/server_config.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/kernel/services.hpp"

namespace corvane {
class Kernel;
class KernelHandle;
}

namespace brenlow::workflow {
class WorkflowEngine;
}

namespace brenlow::admin {

struct Services : identity::Access {
    std::shared_ptr<corvane::Kernel> kernel;
    // The same kernel as the handle tools see: what the cron handlers read of it.
    std::shared_ptr<corvane::KernelHandle> kernel_handle;
    std::shared_ptr<corvane::EventDb> event_db;
    std::shared_ptr<corvane::MessageBackend> message_store;
    // The sections of server.yaml the dashboard shows.
    corvane::config::ProviderConfig provider;
    corvane::config::KernelConfig kernel_config;
    // The registered workflows and their run history; none without an engine.
    std::shared_ptr<const workflow::WorkflowEngine> workflows;
};

}  // namespace brenlow::admin
