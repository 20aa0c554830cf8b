#pragma once
// A counter that only grows, and the coroutines and threads waiting for it
// to reach a number: the writer of a store counts what it has committed,
// callers wait for the number of their own row.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace corvane::duckdb {

class SeqWaiters {
public:
    // Completes once the counter has reached `seq`; at once when it has.
    boost::asio::awaitable<void> wait(std::uint64_t seq);
    // The same for a thread that may block.
    void wait_blocking(std::uint64_t seq);
    // Moves the counter to `seq` (never backwards) and resumes every waiter
    // it satisfies, each on its own executor.
    void reach(std::uint64_t seq);
    std::uint64_t value() const;

private:
    struct Waiter {
        boost::asio::any_io_executor executor;
        boost::asio::any_completion_handler<void()> handler;
    };
    void park(std::uint64_t seq, Waiter waiter);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t value_ = 0;
    std::multimap<std::uint64_t, Waiter> waiters_;
};

}  // namespace corvane::duckdb
