/*
 * Gathers the cron jobs that the configuration declares and hands them to the scheduler, and the
 * workflows to the engine. Jobs come from three places, in this order: the agents' own entries,
 * the cron file and the workflows. Workflows are loaded first because their jobs are derived from
 * them, and the reload step repeats the whole pass with the agents it is given.
 */
#include "brenlow/config/cron_jobs.hpp"

#include "brenlow/config/workflows.hpp"
#include "brenlow/cron/scheduler.hpp"
#include "brenlow/workflow/engine.hpp"
#include "corvane/config/load.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/server_config/cron_file.hpp"
#include "corvane/util/utf8.hpp"

namespace brenlow::config {

std::vector<corvane::config::CronJobSpec> collect_cron_jobs(const std::vector<corvane::AgentConfig>& agents,
                                                            const corvane::config::ConfigDir& config_dir) {
    std::vector<corvane::config::CronJobSpec> jobs;
    for (const auto& agent : agents) {
        for (const auto& entry : corvane::config::kAgentCron.of(agent)) {
            auto job = entry;
            // An agent's entry that names no template is given the agent's own name; entries from
            // the cron file get no such default.
            if (!job.template_) job.template_ = agent.name;
            jobs.push_back(std::move(job));
        }
    }
    const auto path = config_dir.root / corvane::config::kCronFileName;
    if (auto file = corvane::config::load_cron_file(corvane::util::to_utf8_lossy(path.native())))
        for (auto& job : *file) jobs.push_back(std::move(job));
    return jobs;
}

boost::asio::awaitable<ConfigJobCounts> load_workflows_and_cron_jobs(
    std::shared_ptr<workflow::WorkflowEngine> engine, std::shared_ptr<cron::CronScheduler> scheduler,
    const std::vector<corvane::AgentConfig>& agents, const corvane::config::ConfigDir& config_dir) {
    auto read_workflows = [&config_dir] { return load_workflows(config_dir.workflows_dir()); };
    auto workflows = co_await corvane::platform::run_blocking(read_workflows);
    ConfigJobCounts counts;
    counts.workflows = workflows.size();
    if (engine) engine->set_workflows(workflows);
    // Either pointer may be null. Without a scheduler the jobs are not collected, so their count
    // stays at its initial value.
    if (!scheduler) co_return counts;
    auto collect = [&agents, &config_dir, &workflows] {
        auto jobs = collect_cron_jobs(agents, config_dir);
        for (auto& job : workflow_cron_jobs(workflows)) jobs.push_back(std::move(job));
        return jobs;
    };
    auto jobs = co_await corvane::platform::run_blocking(collect);
    counts.jobs = jobs.size();
    scheduler->set_config_jobs(std::move(jobs));
    co_return counts;
}

ReloadStep cron_reload_step(std::shared_ptr<workflow::WorkflowEngine> engine,
                            std::shared_ptr<cron::CronScheduler> scheduler, corvane::config::ConfigDir config_dir) {
    // The captures live in this function object and not in the coroutine's frame, so the object
    // must outlive the awaitable it returned.
    return [engine = std::move(engine), scheduler = std::move(scheduler),
            config_dir = std::move(config_dir)](const std::vector<corvane::AgentConfig>& agents)
               -> boost::asio::awaitable<void> {
        co_await load_workflows_and_cron_jobs(engine, scheduler, agents, config_dir);
    };
}

}  // namespace brenlow::config
