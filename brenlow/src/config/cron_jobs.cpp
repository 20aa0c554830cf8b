#include "brenlow/config/cron_jobs.hpp"

#include "brenlow/cron/scheduler.hpp"
#include "corvane/config/load.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/utf8.hpp"

namespace brenlow::config_reload {

std::vector<corvane::config::CronJobSpec> collect_cron_jobs(const std::vector<corvane::AgentConfig>& agents,
                                                            const corvane::config::ConfigDir& config_dir) {
    std::vector<corvane::config::CronJobSpec> jobs;
    for (const auto& agent : agents) {
        for (const auto& entry : agent.cron) {
            auto job = entry;
            if (!job.template_) job.template_ = agent.name;
            jobs.push_back(std::move(job));
        }
    }
    const auto path = config_dir.root / corvane::config::kCronFileName;
    if (auto file = corvane::config::load_cron_file(corvane::util::to_utf8_lossy(path.native())))
        for (auto& job : *file) jobs.push_back(std::move(job));
    return jobs;
}

ReloadStep cron_reload_step(std::shared_ptr<cron::CronScheduler> scheduler, corvane::config::ConfigDir config_dir) {
    return [scheduler = std::move(scheduler),
            config_dir = std::move(config_dir)](const std::vector<corvane::AgentConfig>& agents)
               -> boost::asio::awaitable<void> {
        // The workflows' cron triggers join this list once workflows load.
        auto jobs = co_await corvane::platform::run_blocking(
            [&agents, &config_dir] { return collect_cron_jobs(agents, config_dir); });
        scheduler->set_config_jobs(std::move(jobs));
    };
}

}  // namespace brenlow::config_reload
