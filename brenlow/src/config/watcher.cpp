/*
 * Turns file system events under the config directory into reloads, one per batch of changes.
 * start_config_watcher makes a channel, gives its sending end to a recursive watcher and its
 * receiving end to a detached run_config_watcher. That coroutine waits for an event that counts,
 * absorbs what follows until the channel has been quiet long enough, then runs the plan's reload
 * under the plan's gate. It returns when the channel ends.
 */
#include "brenlow/config/watcher.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/log/log.hpp"

namespace brenlow::config {

using corvane::platform::FsEvent;
using corvane::platform::FsWatchError;
using corvane::platform::FsWatchItem;

// Reads and metadata changes leave a file's content as it was, so they start no batch. Modify
// events of another sort still count.
bool is_ignored(const FsEvent& event) {
    return event.kind == FsEvent::Kind::Access ||
           (event.kind == FsEvent::Kind::Modify && event.modify == FsEvent::ModifyKind::Metadata);
}

// Compares the file name alone, so a server.yaml in a subdirectory counts too.
bool touches_server_yaml(const FsEvent& event) {
    for (const auto& p : event.paths)
        if (p.filename() == "server.yaml") return true;
    return false;
}

namespace {

// The next item, or nothing when `quiet` passes first. `closed` is set when the channel ended.
boost::asio::awaitable<std::optional<FsWatchItem>> next_within(
    corvane::async::UnboundedReceiver<FsWatchItem>& items, std::chrono::milliseconds quiet, bool& closed) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(ex, quiet);
    // Whichever side finishes first cancels the other. Index 1 is the timer; index 0 carries the
    // received item, itself empty when the channel has ended, which is why `closed` is needed to
    // tell the two empty results apart.
    auto result = co_await (items.recv() || timer.async_wait(boost::asio::use_awaitable));
    if (result.index() == 1) co_return std::nullopt;
    auto item = std::get<0>(std::move(result));
    if (!item) closed = true;
    co_return item;
}

}  // namespace

boost::asio::awaitable<void> run_config_watcher(corvane::async::UnboundedReceiver<FsWatchItem> items,
                                                std::filesystem::path root, ReloadPlan plan,
                                                std::chrono::milliseconds quiet) {
    for (;;) {
        // Waiting for a batch to start.
        bool server_touched = false;
        for (;;) {
            auto item = co_await items.recv();
            if (!item) co_return;
            if (auto* err = std::get_if<FsWatchError>(&*item)) {
                corvane::log::warn(kReloadLogTarget, "Config watcher error: " + err->message);
                continue;
            }
            const auto& ev = std::get<FsEvent>(*item);
            if (is_ignored(ev)) continue;
            server_touched = touches_server_yaml(ev);
            break;
        }
        // The quiet period: every item restarts it; an error ends it at once.
        for (;;) {
            bool closed = false;
            // Each call starts a fresh timer, so ignored events extend the batch too. With a quiet
            // time of 300 ms and events at 0, 200 and 450 ms, the reload comes at about 750 ms.
            auto item = co_await next_within(items, quiet, closed);
            if (closed) co_return;
            if (!item) break;
            if (auto* err = std::get_if<FsWatchError>(&*item)) {
                corvane::log::warn(kReloadLogTarget, "Config watcher error: " + err->message);
                break;
            }
            const auto& ev = std::get<FsEvent>(*item);
            if (!is_ignored(ev) && touches_server_yaml(ev)) server_touched = true;
        }
        // This only warns; the reload below runs all the same.
        if (server_touched)
            corvane::log::warn(kReloadLogTarget,
                               (root / "server.yaml").string() + " changed — restart required to apply server settings.");
        corvane::log::info(kReloadLogTarget, "Config change detected — reloading");
        // The permit lives to the end of this pass, so the gate is held for the whole reload.
        // Events that arrive meanwhile wait in the channel and start the next batch.
        auto permit = co_await plan.gate->acquire();
        co_await plan.reload();
    }
}

corvane::Result<std::unique_ptr<corvane::platform::FileWatcher>, std::string> start_config_watcher(
    const std::filesystem::path& root, ReloadPlan plan, boost::asio::any_io_executor executor,
    std::chrono::milliseconds quiet) {
    auto [tx, rx] = corvane::async::make_unbounded<FsWatchItem>();
    auto watcher = corvane::platform::FileWatcher::watch_recursive(root, std::move(tx));
    // On failure nothing has been spawned, and the caller gets the watcher's error.
    if (!watcher.ok()) return corvane::Err{watcher.error()};
    corvane::log::info(kReloadLogTarget, "Config watcher started — watching " + root.string() + "/ (debounce " +
                                       std::to_string(kQuietPeriod.count()) + " ms)");
    // A strand: the quiet-period wait races the channel against a timer.
    boost::asio::co_spawn(boost::asio::make_strand(executor),
                          run_config_watcher(std::move(rx), root, std::move(plan), quiet), boost::asio::detached);
    return std::move(watcher.value());
}

}  // namespace brenlow::config
