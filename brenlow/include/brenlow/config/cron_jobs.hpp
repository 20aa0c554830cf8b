#pragma once
// The configuration's cron jobs: those the agents list, those of cron.yaml
// and one per cron trigger of the configuration's workflows.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <vector>

#include "brenlow/config/reload.hpp"
#include "corvane/config/agent_config.hpp"
#include "corvane/config/config_dir.hpp"
#include "corvane/server_config/cron_job.hpp"

namespace brenlow::cron {
class CronScheduler;
}
namespace brenlow::workflow {
class WorkflowEngine;
}

namespace brenlow::config {

// Each agent's `cron` entries in order (a missing template becomes the
// agent's name), then the jobs of the root's cron.yaml as written. Never
// fails: an unreadable cron.yaml adds nothing.
std::vector<corvane::config::CronJobSpec> collect_cron_jobs(const std::vector<corvane::AgentConfig>& agents,
                                                            const corvane::config::ConfigDir& config_dir);

struct ConfigJobCounts {
    std::size_t workflows = 0;  // workflow definitions read
    std::size_t jobs = 0;       // configuration cron jobs handed to the scheduler
};

// The workflows of the root's `workflows` folder replace the engine's, then
// the agents' and cron.yaml's jobs followed by the workflows' cron trigger
// jobs replace the scheduler's configuration jobs. Either may be absent and
// is then skipped. File reading runs on the blocking pool.
boost::asio::awaitable<ConfigJobCounts> load_workflows_and_cron_jobs(
    std::shared_ptr<workflow::WorkflowEngine> engine, std::shared_ptr<cron::CronScheduler> scheduler,
    const std::vector<corvane::AgentConfig>& agents, const corvane::config::ConfigDir& config_dir);

// The reload step doing the same after each agent reload.
ReloadStep cron_reload_step(std::shared_ptr<workflow::WorkflowEngine> engine,
                            std::shared_ptr<cron::CronScheduler> scheduler, corvane::config::ConfigDir config_dir);

}  // namespace brenlow::config
