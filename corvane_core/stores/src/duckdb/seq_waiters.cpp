/*
 * Lets coroutines and blocked threads wait until a sequence number is reached or a failure is
 * declared. reach() raises the value and fail() raises a flag, both under mu_; each takes out the
 * parked waiters it settles and completes them only after the lock is released. wait() answers at
 * once when it can and otherwise suspends through park(), while wait_blocking() sleeps on the
 * condition variable.
 */
#include "corvane/duckdb/seq_waiters.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace corvane::duckdb {

namespace asio = boost::asio;

asio::awaitable<bool> SeqWaiters::wait(std::uint64_t seq) {
    {
        std::lock_guard lock(mu_);
        if (value_ >= seq) co_return true;
        if (failing_) co_return false;
    }
    const Reached outcome =
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code, Reached)>(
            [this, seq](auto handler) {
                auto op = async::detail::make_pending<Reached>(std::move(handler), {});
                if (!op) return;  // the waiter's context is shutting down
                park(seq, std::move(op));
            },
            asio::use_awaitable);
    co_return outcome.reached;
}

void SeqWaiters::park(std::uint64_t seq, Waiter waiter) {
    std::unique_lock lock(mu_);
    // The state is looked at again because reach() or fail() may have run since wait() let go of
    // the lock; parking regardless could miss that wake-up.
    if (value_ >= seq || failing_) {
        const bool reached = value_ >= seq;
        lock.unlock();
        waiter->complete({}, Reached{reached});
        return;
    }
    waiters_.emplace(seq, std::move(waiter));
}

bool SeqWaiters::wait_blocking(std::uint64_t seq) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return value_ >= seq || failing_; });
    // A number already reached counts as success even while failing.
    return value_ >= seq;
}

void SeqWaiters::reach(std::uint64_t seq) {
    std::vector<Waiter> ready;
    {
        std::lock_guard lock(mu_);
        // The value never goes down.
        if (seq <= value_) return;
        value_ = seq;
        // With waiters at 3, 5 and 8, reach(5) takes out 3 and 5 and leaves 8.
        auto end = waiters_.upper_bound(seq);
        for (auto it = waiters_.begin(); it != end; ++it) ready.push_back(std::move(it->second));
        waiters_.erase(waiters_.begin(), end);
    }
    cv_.notify_all();
    for (auto& w : ready) w->complete({}, Reached{true});
}

std::uint64_t SeqWaiters::value() const {
    std::lock_guard lock(mu_);
    return value_;
}

void SeqWaiters::fail() {
    std::vector<Waiter> ended;
    {
        std::lock_guard lock(mu_);
        failing_ = true;
        for (auto& [seq, w] : waiters_) ended.push_back(std::move(w));
        waiters_.clear();
    }
    cv_.notify_all();
    for (auto& w : ended) w->complete({}, Reached{false});
}

void SeqWaiters::clear_failure() {
    std::lock_guard lock(mu_);
    failing_ = false;
}

bool SeqWaiters::failing() const {
    std::lock_guard lock(mu_);
    return failing_;
}

}  // namespace corvane::duckdb
