/*
 * Keeps the checkout of a configuration repository in step with its remote. A detached loop waits
 * for its next deadline, has git run on the blocking pool, stores the commit in the shared source
 * info and then reloads under the plan's gate. A failed sync is logged and the loop goes on.
 */
#include "brenlow/config/repo_poll.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/async/mpsc.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/blocking_pool.hpp"

namespace brenlow::config {

boost::asio::awaitable<corvane::Result<std::string>> sync_config_repo(const config::ConfigRepoSync& sync) {
    auto [tx, rx] = corvane::async::make_unbounded<corvane::Result<std::string>>();
    // The job owns a copy of sync and the sender, so it does not depend on the caller's reference.
    // The head commit is read after the fetch, which is what moves it.
    boost::asio::post(corvane::platform::blocking_pool(), [sync, tx = std::move(tx)]() {
        try {
            if (auto fetched = sync.git_ops->git_fetch(sync.url, sync.ref, sync.checkout_dir); !fetched.ok()) {
                tx.send(corvane::Err{fetched.error()});
                return;
            }
            tx.send(sync.git_ops->head_commit(sync.checkout_dir));
        } catch (const std::exception& e) {
            tx.send(corvane::Err{std::string("git sync task failed: ") + e.what()});
        }
    });
    auto result = co_await rx.recv();
    if (!result) co_return corvane::Err{std::string("git sync task failed: no result")};
    co_return std::move(*result);
}

void start_config_repo_poll(config::ConfigRepoSync sync, SharedSourceInfo info,
                            config::ReloadPlan plan, boost::asio::any_io_executor executor) {
    // The lambda captures nothing and takes its state as parameters, which live in the coroutine
    // frame. Captures would die with this local variable while the loop still runs.
    auto loop = [](config::ConfigRepoSync sync, SharedSourceInfo info,
                   config::ReloadPlan plan) -> boost::asio::awaitable<void> {
        auto ex = co_await boost::asio::this_coro::executor;
        boost::asio::steady_timer timer(ex);
        // A poll time of 0 becomes 1 second, so the loop cannot spin.
        const auto interval = std::chrono::seconds(std::max<std::uint64_t>(sync.poll_secs, 1));
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            timer.expires_at(next);
            co_await timer.async_wait(boost::asio::use_awaitable);
            // Deadlines advance from the previous deadline, not from the end of the work: with 30
            // seconds, rounds are due at 0, 30 and 60. Advancing before the sync also makes a
            // failed round wait its turn.
            next += interval;
            auto commit = co_await sync_config_repo(sync);
            if (!commit.ok()) {
                corvane::log::warn("brenlow", "config repo poll failed", {{"error", commit.error()}});
                continue;
            }
            {
                auto guard = co_await info->write();
                guard->commit = *commit;
            }
            corvane::log::info("brenlow", "Config repo updated — " + *commit + "; reloading");
            auto permit = co_await plan.gate->acquire();
            co_await plan.reload();
        }
    };
    boost::asio::co_spawn(executor, loop(std::move(sync), std::move(info), std::move(plan)), boost::asio::detached);
}

}  // namespace brenlow::config
