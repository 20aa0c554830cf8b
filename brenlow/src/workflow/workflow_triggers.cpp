/*
 * Turns a workflow's cron triggers into cron job specs, one per trigger and in list order. Each
 * job notifies a WorkflowSink holding the workflow's name and that trigger's input.
 */
#include "brenlow/workflow/workflow_triggers.hpp"

#include "brenlow/workflow/workflow_sink.hpp"

namespace corvane::config {

// The index is the trigger's position, so reordering triggers moves names between them: "daily" at
// 0 gives "wf:daily:0".
std::string workflow_trigger_job_name(std::string_view workflow, std::size_t index) {
    return "wf:" + std::string(workflow) + ":" + std::to_string(index);
}

std::vector<CronJobSpec> workflow_trigger_jobs(std::string_view workflow, const WorkflowTriggers& triggers) {
    std::vector<CronJobSpec> jobs;
    jobs.reserve(triggers.cron.size());
    for (std::size_t i = 0; i < triggers.cron.size(); ++i) {
        const CronTrigger& t = triggers.cron[i];
        CronJobSpec job;
        job.name = workflow_trigger_job_name(workflow, i);
        job.schedule = t.schedule;
        job.timezone = t.timezone;
        job.notify.push_back(brenlow::workflow::WorkflowSink{std::string(workflow), t.input});
        job.source = CronJobSource::Config;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace corvane::config
