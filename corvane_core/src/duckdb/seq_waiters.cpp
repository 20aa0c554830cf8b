/*
 * Lets coroutines and threads wait until a counter reaches a number. wait parks a handler in
 * waiters_, wait_blocking sleeps on cv_, and reach raises value_ and wakes both kinds.
 */
#include "corvane/duckdb/seq_waiters.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace corvane::duckdb {

namespace asio = boost::asio;

asio::awaitable<void> SeqWaiters::wait(std::uint64_t seq) {
    {
        std::lock_guard lock(mu_);
        if (value_ >= seq) co_return;
    }
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code, Reached)>(
        [this, seq](auto handler) {
            auto op = async::detail::make_pending<Reached>(std::move(handler), {});
            if (!op) return;  // the waiter's context is shutting down
            park(seq, std::move(op));
        },
        asio::use_awaitable);
}

void SeqWaiters::park(std::uint64_t seq, Waiter waiter) {
    std::unique_lock lock(mu_);
    // Tested again because reach may have run since wait looked; otherwise the waiter would miss
    // that wake-up.
    if (value_ >= seq) {
        lock.unlock();
        waiter->complete({}, Reached{});
        return;
    }
    waiters_.emplace(seq, std::move(waiter));
}

void SeqWaiters::wait_blocking(std::uint64_t seq) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return value_ >= seq; });
}

void SeqWaiters::reach(std::uint64_t seq) {
    std::vector<Waiter> ready;
    {
        std::lock_guard lock(mu_);
        // The value only rises; a late or repeated number changes nothing.
        if (seq <= value_) return;
        value_ = seq;
        // Includes seq itself: with waiters at 3, 5 and 8, reach(5) takes 3 and 5.
        auto end = waiters_.upper_bound(seq);
        for (auto it = waiters_.begin(); it != end; ++it) ready.push_back(std::move(it->second));
        waiters_.erase(waiters_.begin(), end);
    }
    cv_.notify_all();
    // Completed after unlocking, so a resumed waiter can take mu_ again.
    for (auto& w : ready) w->complete({}, Reached{});
}

std::uint64_t SeqWaiters::value() const {
    std::lock_guard lock(mu_);
    return value_;
}

}  // namespace corvane::duckdb
