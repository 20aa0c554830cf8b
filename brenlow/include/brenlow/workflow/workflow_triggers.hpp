#pragma once
// What starts a workflow besides a direct request: cron triggers, each of
// which becomes a configuration cron job, and an optional webhook.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/server_config/cron_job.hpp"
#include "corvane/util/json.hpp"

namespace corvane::config {

struct CronTrigger {
    std::string schedule;                 // handed unchanged to the cron job
    std::optional<std::string> timezone;  // ~ or null: none
    Json input;                           // any value; null when missing

    friend bool operator==(const CronTrigger&, const CronTrigger&) = default;
};

struct WebhookTrigger {
    std::optional<std::string> token_env;  // the variable holding the bearer token the endpoint requires
    friend bool operator==(const WebhookTrigger&, const WebhookTrigger&) = default;
};

// `triggers` of a workflow file. A `webhook` with no value or a plain null
// means no webhook; an empty map is a webhook without `token_env`.
struct WorkflowTriggers {
    std::vector<CronTrigger> cron;
    std::optional<WebhookTrigger> webhook;
    friend bool operator==(const WorkflowTriggers&, const WorkflowTriggers&) = default;
};

// The name of the cron job that cron trigger `index` (from 0) of a workflow
// becomes: "wf:" + workflow + ":" + index.
std::string workflow_trigger_job_name(std::string_view workflow, std::size_t index);

// One configuration cron job per cron trigger, in list order: no agent
// template, the trigger's schedule and time zone, an empty prompt and one
// workflow sink that starts `workflow` with a copy of the trigger's input.
std::vector<CronJobSpec> workflow_trigger_jobs(std::string_view workflow, const WorkflowTriggers& triggers);

template <>
struct Describe<CronTrigger> {
    using T = CronTrigger;
    static constexpr std::string_view name = "CronTrigger";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(schedule, kRequired),
        CORVANE_FIELD(timezone),
        CORVANE_FIELD(input),
    };
};

template <>
struct Describe<WebhookTrigger> {
    using T = WebhookTrigger;
    static constexpr std::string_view name = "WebhookTrigger";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(token_env),
    };
};

template <>
struct Describe<WorkflowTriggers> {
    using T = WorkflowTriggers;
    static constexpr std::string_view name = "WorkflowTriggers";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(cron),
        CORVANE_FIELD(webhook),
    };
};

}  // namespace corvane::config
