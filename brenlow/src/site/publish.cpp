/*
 * Loads the site folder away from the calling coroutine's thread and swaps the result into the
 * slot the route handlers read. Startup and reload take the same path: load_off_thread first, then
 * publish. A failed load is logged and leaves the slot as it was, so a reload keeps the previous
 * site. The write lock is not held while files are read; it covers just the pointer swap, so
 * requests wait briefly.
 */
#include "brenlow/site/publish.hpp"

#include "brenlow/server/blocking.hpp"
#include "corvane/log/log.hpp"
#include "site/path_text.hpp"

namespace brenlow::site {

namespace log = corvane::log;

namespace {

boost::asio::awaitable<corvane::Result<Site, std::string>> load_off_thread(std::filesystem::path dir) {
    auto load = [dir = std::move(dir)] { return load_site(dir); };
    co_return co_await server::run_blocking(std::move(load));
}

boost::asio::awaitable<void> publish(SiteSlot slot, Site site) {
    std::optional<std::shared_ptr<const Site>> fresh = std::make_shared<const Site>(std::move(site));
    auto guard = co_await slot->write();
    std::swap(*guard, fresh);
    guard.unlock();
    // `fresh` now holds the previous site, released outside the lock.
}

boost::asio::awaitable<void> reload_site(SiteSlot slot, corvane::config::ConfigDir config_dir) {
    std::filesystem::path dir = config_dir.web_dir();
    auto loaded = co_await load_off_thread(dir);
    if (!loaded) {
        log::warn(config::kReloadLogTarget, "Site reload failed, keeping the previous site: " + loaded.error());
        co_return;
    }
    // Counted before the move below, which leaves the loaded site in an unspecified state.
    std::size_t pages = loaded->pages.size();
    co_await publish(std::move(slot), std::move(*loaded));
    log::info(config::kReloadLogTarget,
              "Site reloaded from " + path_text(dir) + ": " + std::to_string(pages) + " page(s)");
}

}  // namespace

boost::asio::awaitable<void> load_at_startup(SiteSlot slot, corvane::config::ConfigDir config_dir) {
    std::filesystem::path dir = config_dir.web_dir();
    auto loaded = co_await load_off_thread(dir);
    if (!loaded) {
        log::warn("brenlow", "Markdown site disabled: " + loaded.error());
        co_return;
    }
    log::info("brenlow",
              "Markdown site loaded from " + path_text(dir) + ": " + std::to_string(loaded->pages.size()) + " pages");
    co_await publish(std::move(slot), std::move(*loaded));
}

config::PlanStep site_reload_step(SiteSlot slot, corvane::config::ConfigDir config_dir) {
    config::ReloadStep step = [slot = std::move(slot), config_dir = std::move(config_dir)](
                                         const std::vector<corvane::AgentConfig>&) {
        // The step may run many times, so it passes copies and keeps its captures. reload_site
        // takes its arguments by value, so the coroutine does not depend on this lambda once
        // started.
        return reload_site(slot, config_dir);
    };
    return config::PlanStep(std::move(step), true);
}

}  // namespace brenlow::site
