// Start-up, second phase: the template report, the markdown site, live
// reload and the configuration repository poll.
#include <boost/asio/this_coro.hpp>

#include "brenlow/config/reload.hpp"
#include "brenlow/routes/loading.hpp"
#include "brenlow/site/publish.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"
#include "state.hpp"

namespace brenlow::startup {

namespace log = corvane::log;

boost::asio::awaitable<void> start_background(State& state) {
    auto executor = co_await boost::asio::this_coro::executor;
    if (log::enabled(log::Level::Info, kLogTarget)) {
        std::vector<std::string> names = co_await state.kernel->list_templates();
        std::string list = "[";
        for (std::size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + corvane::util::debug_quote(names[i]);
        log::info(kLogTarget, "Agent templates ready: " + list + "]");
    }

    co_await site::load_at_startup(state.site, state.config_dir);

    // One plan for the watcher and the poll: their reloads never overlap.
    auto plan = config_reload::make_reload_plan(state.kernel, state.config_dir, state.loaders,
                                                {site::site_reload_step(state.site, state.config_dir),
                                                 server_routes::route_reload_step(state.routes, state.config_dir)});
    if (state.config.kernel.live_reload) {
        auto watcher = config_reload::start_config_watcher(state.config_dir.root, plan, executor);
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
}

}  // namespace brenlow::startup
