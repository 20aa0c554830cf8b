#pragma once
// What the administration handlers use: the kernel's parts they read and its
// stores, the provider and kernel settings, the registered workflows and the
// credentials.
#include <memory>

#include "brenlow/admin/settings.hpp"
#include "brenlow/config/shared_source_info.hpp"
#include "brenlow/cron/settings.hpp"
#include "brenlow/identity/access.hpp"
#include "corvane/server_config/server_config.hpp"

namespace corvane {
class BudgetBook;
class EventDb;
class HookRegistry;
class KernelHandle;
class MessageBackend;
class ProcessTable;
class ServiceSlots;
class SessionTable;
class TemplateShelf;
class UserRegistry;
class WorkflowService;
}  // namespace corvane

namespace brenlow::workflow {
class WorkflowEngine;
}

namespace brenlow::admin {

struct VoteLimits;  // feedback_limits.hpp
std::shared_ptr<VoteLimits> new_vote_limits();

struct Services : identity::Access {
    // The processes, live sessions, templates and budget groups the dashboard
    // and the budget pages count.
    std::shared_ptr<const corvane::ProcessTable> processes;
    std::shared_ptr<const corvane::SessionTable> sessions;
    std::shared_ptr<corvane::TemplateShelf> templates;
    std::shared_ptr<const corvane::BudgetBook> budgets;
    // The hooks that feedback votes and the memory page go to.
    std::shared_ptr<corvane::HookRegistry> hooks;
    // The identities the user pages list and link; none without a user database.
    std::shared_ptr<corvane::UserRegistry> user_registry;
    // What starts a workflow run on request; none without a workflow engine.
    std::shared_ptr<corvane::WorkflowService> workflow_service;
    // The services as they are now: a user link moves the merged user's
    // state over (with its hooks' data and budget totals).
    std::shared_ptr<corvane::ServiceSlots> slots;
    // The same kernel as the handle tools see: what the cron handlers read of it.
    std::shared_ptr<corvane::KernelHandle> kernel_handle;
    std::shared_ptr<corvane::EventDb> event_db;
    std::shared_ptr<corvane::MessageBackend> message_store;
    // The sections of server.yaml the dashboard shows.
    corvane::config::ProviderConfig provider;
    corvane::config::KernelConfig kernel_config;
    // What a job posted to /v1/cron may ask for.
    cron::CronConfig cron_config;
    // The registered workflows and their run history; none without an engine.
    std::shared_ptr<const workflow::WorkflowEngine> workflows;
    // The `feedback` section and the votes counted so far.
    FeedbackConfig feedback;
    std::shared_ptr<VoteLimits> vote_limits = new_vote_limits();
    // Where the configuration is read from (a backup copies that folder).
    config::SharedSourceInfo config_source;
};

}  // namespace brenlow::admin
