#pragma once
// The configuration's cron jobs: those the agents list and those of cron.yaml.
#include <memory>
#include <vector>

#include "brenlow/config/reload.hpp"
#include "corvane/config/agent_config.hpp"
#include "corvane/config/config_dir.hpp"
#include "corvane/config/cron_job.hpp"

namespace brenlow::cron {
class CronScheduler;
}

namespace brenlow::config_reload {

// Each agent's `cron` entries in order (a missing template becomes the
// agent's name), then the jobs of the root's cron.yaml as written. Never
// fails: an unreadable cron.yaml adds nothing.
std::vector<corvane::config::CronJobSpec> collect_cron_jobs(const std::vector<corvane::AgentConfig>& agents,
                                                            const corvane::config::ConfigDir& config_dir);

// The reload step that hands the collected jobs to the scheduler.
ReloadStep cron_reload_step(std::shared_ptr<cron::CronScheduler> scheduler, corvane::config::ConfigDir config_dir);

}  // namespace brenlow::config_reload
