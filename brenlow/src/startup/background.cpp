// Start-up, second phase: the template report, the channels (Telegram bots,
// e-mail channels, VK bots), the monitors, the markdown site, live reload,
// the configuration repository poll and the reload on SIGHUP.
#include <boost/asio/this_coro.hpp>

#include "brenlow/config/cron_jobs.hpp"
#include "brenlow/config/reload.hpp"
#include "brenlow/monitor/monitor.hpp"
#include "brenlow/routes/loading.hpp"
#include "brenlow/site/publish.hpp"
#include "corvane/config/config_dir.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/server_config/logging_config.hpp"
#include "corvane/util/text.hpp"
#include "state.hpp"

namespace brenlow::startup {

namespace log = corvane::log;

boost::asio::awaitable<void> start_background(State& state) {
    auto executor = co_await boost::asio::this_coro::executor;
    if (log::enabled(log::Level::Info, kLogTarget)) {
        std::vector<std::string> names = co_await state.kernel->templates().names();
        std::string list = "[";
        for (std::size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + corvane::util::debug_quote(names[i]);
        log::info(kLogTarget, "Agent templates ready: " + list + "]");
    }
    start_telegram_bots(state, executor);
    // E-mail channels: after every Telegram record, before the VK bots.
    start_email_channels(state, executor);

    // VK bots: after every other channel, so that all their start-up records
    // follow the Telegram and e-mail ones.
    start_vk_bots(state, executor);

    // The monitors of config/monitors.yaml (read at start-up only); a file
    // that does not read leaves the server without monitors.
    {
        const std::string path = corvane::config::kServerLogging.of(state.config).monitor_db_path;
        auto work = [path] {
            auto specs = monitor::load_monitors(std::string(corvane::config::kMonitorsFile));
            return std::pair{monitor::open_monitor_store(path),
                             specs ? std::move(*specs) : std::vector<brenlow::monitor::MonitorSpec>{}};
        };
        auto [store, specs] = co_await corvane::platform::run_blocking(std::move(work));
        monitor::start_monitors(state.kernel, std::move(store), specs, executor);
    }

    co_await site::load_at_startup(state.site, state.config_dir);

    // One plan for the watcher and the poll: their reloads never overlap.
    // Workflows before the cron jobs that their triggers become.
    auto plan = config::make_reload_plan(
        state.kernel, state.config_dir, state.loaders,
        {config::cron_reload_step(state.workflows, state.cron, state.config_dir),
         site::site_reload_step(state.site, state.config_dir),
         routes::route_reload_step(state.routes, state.config_dir)});
    if (state.config.kernel.live_reload) {
        auto watcher = config::start_config_watcher(state.config_dir.root, plan, executor);
        if (watcher) {
            state.watcher = std::move(*watcher);
            log::info(kLogTarget, "Config live reload enabled");
        } else {
            log::warn(kLogTarget, "failed to start config watcher — live reload disabled", {{"error", watcher.error()}});
        }
    } else {
        log::info(kLogTarget, "Config live reload disabled (kernel.live_reload: false)");
    }
    if (state.source.repo_sync) start_config_repo_poll(*state.source.repo_sync, state.source_info, plan, executor);
    // SIGHUP reloads through the same plan, whether or not files are watched.
    if (state.reloads) state.reloads->set_plan(plan, executor);
}

}  // namespace brenlow::startup
