#pragma once
// The one writer of a store: a thread of its own that takes everything queued
// since its last round and writes it in one transaction (group commit).
// Callers queue without touching the database and wait, when they must know
// their row is stored, for the commit of the round that holds it; one commit
// serves every row that arrived while the previous one ran.
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/duckdb/seq_waiters.hpp"

namespace corvane::duckdb {

struct WriterStats {
    std::size_t capacity = 0;
    std::uint64_t queued = 0;   // items waiting now
    std::uint64_t peak = 0;     // most items waiting at once
    std::uint64_t written = 0;  // items handed to the write function
    std::uint64_t rounds = 0;   // write calls (transactions)
};

template <class T>
class BatchWriter {
public:
    // Writes one round, in order. It handles its own failures.
    using Write = std::function<void(std::vector<T>&)>;

    // `capacity`: items that may wait before submit() suspends its caller;
    // `max_round`: items written in one round at most.
    BatchWriter(Write write, std::size_t capacity, std::size_t max_round)
        : write_(std::move(write)), capacity_(std::max<std::size_t>(capacity, 1)),
          max_round_(std::max<std::size_t>(max_round, 1)) {
        thread_ = std::thread([this] { run(); });
    }

    // Writes everything still queued, then stops the thread.
    ~BatchWriter() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    BatchWriter(const BatchWriter&) = delete;
    BatchWriter& operator=(const BatchWriter&) = delete;

    // Queues the item at once and returns its number; the awaitable suspends
    // (without blocking the thread) while more than `capacity` items wait for
    // the writer. (Not a coroutine itself: the item is moved straight into the
    // queue, never into a coroutine frame.)
    boost::asio::awaitable<std::uint64_t> submit(T item) { return room_for(push(std::move(item))); }

    // Queues the item without ever waiting; its number.
    std::uint64_t push(T item) {
        std::uint64_t seq = 0;
        bool was_empty = false;
        {
            std::lock_guard lock(mu_);
            was_empty = queue_.empty();
            queue_.push_back(std::move(item));
            seq = ++pushed_;
            peak_ = std::max<std::uint64_t>(peak_, queue_.size());
        }
        // The writer waits only on an empty queue, and looks at the queue
        // again after every round: only the first item of a round wakes it.
        if (was_empty) cv_.notify_one();
        return seq;
    }

    // Completes once the item numbered `seq`, and every earlier one, is written.
    boost::asio::awaitable<void> written(std::uint64_t seq) { return written_.wait(seq); }

    // The same for a thread that may block.
    void wait_written(std::uint64_t seq) { written_.wait_blocking(seq); }

    // Completes once everything queued before the call is written.
    boost::asio::awaitable<void> sync() { return written_.wait(last_pushed()); }

    // Returns once everything queued before the call is written (blocking).
    void flush() { written_.wait_blocking(last_pushed()); }

    WriterStats stats() const {
        std::lock_guard lock(mu_);
        return WriterStats{capacity_, queue_.size(), peak_, written_.value(), rounds_};
    }

private:
    boost::asio::awaitable<std::uint64_t> room_for(std::uint64_t seq) {
        if (seq > capacity_) co_await taken_.wait(seq - capacity_);
        co_return seq;
    }

    std::uint64_t last_pushed() const {
        std::lock_guard lock(mu_);
        return pushed_;
    }

    void run() {
        std::vector<T> round;
        for (;;) {
            std::uint64_t last = 0;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;  // stopping, and nothing left
                const std::size_t n = std::min(queue_.size(), max_round_);
                round.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.begin() + n));
                queue_.erase(queue_.begin(), queue_.begin() + n);
                taken_count_ += n;
                last = taken_count_;
                ++rounds_;
            }
            taken_.reach(last);
            write_(round);
            round.clear();
            written_.reach(last);
        }
    }

    Write write_;
    const std::size_t capacity_;
    const std::size_t max_round_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> queue_;
    std::uint64_t pushed_ = 0;
    std::uint64_t taken_count_ = 0;
    std::uint64_t peak_ = 0;
    std::uint64_t rounds_ = 0;
    bool stopping_ = false;
    SeqWaiters taken_;    // items the writer has taken from the queue
    SeqWaiters written_;  // items written (committed or given up)
    std::thread thread_;
};

}  // namespace corvane::duckdb
