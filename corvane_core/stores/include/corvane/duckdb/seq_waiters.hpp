#pragma once
// A counter that only grows, and the coroutines and threads waiting for it
// to reach a number: the writer of a store counts what it has committed,
// callers wait for the number of their own row.
//
// A counter can also be failing (its writer cannot go on for now): every
// wait that it has not reached ends at once, telling the waiter no, until
// the failure is cleared; the counter itself keeps its value and may still
// grow.
#include <boost/asio/awaitable.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "corvane/async/detail/pending_op.hpp"

namespace corvane::duckdb {

class SeqWaiters {
public:
    // Completes with true once the counter has reached `seq` (at once when
    // it has), or with false when it is failing first. The wait is a parked
    // operation of the waiter's execution context: a context that ends
    // first drops it, and the writer's thread never touches a context that
    // is gone.
    boost::asio::awaitable<bool> wait(std::uint64_t seq);
    // The same for a thread that may block.
    bool wait_blocking(std::uint64_t seq);
    // Moves the counter to `seq` (never backwards) and resumes every waiter
    // it satisfies, each on its own executor.
    void reach(std::uint64_t seq);
    std::uint64_t value() const;

    // Ends every wait the counter has not reached, with false, and every
    // such wait that comes until clear_failure().
    void fail();
    void clear_failure();
    bool failing() const;

    struct Reached {
        bool reached = true;
    };

private:
    using Waiter = std::shared_ptr<async::detail::Op<Reached>>;
    void park(std::uint64_t seq, Waiter waiter);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t value_ = 0;
    bool failing_ = false;
    std::multimap<std::uint64_t, Waiter> waiters_;
};

}  // namespace corvane::duckdb
