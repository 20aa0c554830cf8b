#pragma once
// The kernel's service slots as their readers see them: each service as it
// is now (none while unset). The kernel implements it; a holder that reads a
// service when it needs it (a channel's user registry, a sink's message
// store) keeps only this.
#include <memory>

#include "corvane/values/services.hpp"

namespace corvane {

class ServiceSlots {
public:
    virtual ~ServiceSlots() = default;
    virtual std::shared_ptr<MessageBackend> message_store() const = 0;
    virtual std::shared_ptr<StateBackend> state_store() const = 0;
    virtual std::shared_ptr<CronService> cron_service() const = 0;
    virtual std::shared_ptr<WorkflowService> workflow_service() const = 0;
    virtual std::shared_ptr<UserRegistry> user_registry() const = 0;
};

}  // namespace corvane
