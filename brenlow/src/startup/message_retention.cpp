/*
 * Deletes expired session messages once at start and then at a fixed interval.
 * start_message_retention_purge launches the loop in purge_old_messages, which awaits
 * purge_session_messages for each run. The store's delete runs on the blocking pool and its result
 * returns over a channel, so the loop's executor stays free meanwhile.
 */
#include "brenlow/startup/message_retention.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/async/mpsc.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/blocking_pool.hpp"

namespace brenlow::startup {
namespace {

constexpr std::string_view kTarget = "brenlow";

}  // namespace

// Zero and negative settings become one day, so a purge is not asked for a period of no length: 0
// and -5 both give 1, while 30 stays 30.
std::int64_t effective_retention_days(std::int64_t configured_days) { return std::max<std::int64_t>(configured_days, 1); }

boost::asio::awaitable<corvane::Result<std::uint64_t>> purge_session_messages(
    std::shared_ptr<corvane::MessageBackend> store, std::int64_t days) {
    const std::int64_t retention = effective_retention_days(days);
    auto [tx, rx] = corvane::async::make_unbounded<corvane::Result<std::uint64_t>>();
    boost::asio::post(corvane::platform::blocking_pool(), [store, retention, tx = std::move(tx)]() {
        try {
            tx.send(store->purge_older_than(std::string(kSessionScopePrefix), retention));
        } catch (const std::exception& e) {
            // A std::exception from the store is sent as an error result, so the waiting coroutine
            // still gets an answer and logs it like a failure the store returned.
            tx.send(corvane::Err{std::string("message purge failed: ") + e.what()});
        }
    });
    auto received = co_await rx.recv();
    corvane::Result<std::uint64_t> result =
        received ? std::move(*received) : corvane::Result<std::uint64_t>(corvane::Err{std::string("message purge ended without a result")});
    if (!result.ok()) {
        corvane::log::warn(kTarget, "message retention purge failed", {{"error", result.error()}});
    } else if (*result > 0) {
        corvane::log::info(kTarget, "Message retention: purged " + std::to_string(*result) + " expired message(s)");
    }
    co_return result;
}

boost::asio::awaitable<void> purge_old_messages(std::shared_ptr<corvane::MessageBackend> store,
                                                std::int64_t retention_days,
                                                std::chrono::steady_clock::duration interval) {
    const std::int64_t days = effective_retention_days(retention_days);
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // The first wait ends at once. Each later deadline counts from the previous deadline, not from
    // the end of the purge: with an hour's interval and a ten-minute purge, runs start at 0:00,
    // 1:00 and 2:00. After a purge that outlasts the interval the next starts immediately, but two
    // never overlap in this loop.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        timer.expires_at(next);
        co_await timer.async_wait(boost::asio::use_awaitable);
        next += interval;
        // The result is dropped because a failure has already been logged; the next run simply
        // tries again.
        co_await purge_session_messages(store, days);
    }
}

void start_message_retention_purge(boost::asio::any_io_executor executor,
                                   std::shared_ptr<corvane::MessageBackend> store, std::int64_t retention_days) {
    boost::asio::co_spawn(executor, purge_old_messages(std::move(store), retention_days), boost::asio::detached);
}

}  // namespace brenlow::startup
