#pragma once
// The one writer of a store: a thread of its own that takes everything queued
// since its last round and writes it in one transaction (group commit).
// Callers queue without touching the database and wait, when they must know
// their row is stored, for the commit of the round that holds it; one commit
// serves every row that arrived while the previous one ran.
//
// A round starts as soon as somebody waits for a queued item, a whole round
// is queued, or the writer stops. Items nobody waits for gather for at most
// `linger` first, so that a turn's events, queued one by one while it runs,
// go out in the one round its end asks for instead of one round each.
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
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

    static constexpr std::chrono::milliseconds kDefaultLinger{10};

    // `capacity`: items that may wait before submit() suspends its caller;
    // `max_round`: items written in one round at most; `linger`: how long an
    // item nobody waits for may wait for others before the writer takes it.
    BatchWriter(Write write, std::size_t capacity, std::size_t max_round,
                std::chrono::milliseconds linger = kDefaultLinger)
        : write_(std::move(write)), capacity_(std::max<std::size_t>(capacity, 1)),
          max_round_(std::max<std::size_t>(max_round, 1)), linger_(linger) {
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
        bool wake = false;
        {
            std::lock_guard lock(mu_);
            // The writer sleeps without a deadline on an empty queue, and
            // until the oldest item's deadline otherwise: the first item
            // gives it one, a whole round ends its wait.
            if (queue_.empty()) {
                oldest_ = Clock::now();
                wake = true;
            }
            queue_.push_back(std::move(item));
            seq = ++pushed_;
            peak_ = std::max<std::uint64_t>(peak_, queue_.size());
            if (queue_.size() == std::min(max_round_, capacity_)) wake = true;
        }
        if (wake) cv_.notify_one();
        return seq;
    }

    // Completes once the item numbered `seq`, and every earlier one, is
    // written. (Not a coroutine: the writer hears of the wait at the call.)
    boost::asio::awaitable<void> written(std::uint64_t seq) {
        want(seq);
        return written_.wait(seq);
    }

    // The same for a thread that may block.
    void wait_written(std::uint64_t seq) {
        want(seq);
        written_.wait_blocking(seq);
    }

    // Completes once everything queued before the call is written.
    boost::asio::awaitable<void> sync() { return written(last_pushed()); }

    // Returns once everything queued before the call is written (blocking).
    void flush() { wait_written(last_pushed()); }

    WriterStats stats() const {
        std::lock_guard lock(mu_);
        return WriterStats{capacity_, queue_.size(), peak_, written_.value(), rounds_};
    }

private:
    boost::asio::awaitable<std::uint64_t> room_for(std::uint64_t seq) {
        if (seq > capacity_) co_await taken_.wait(seq - capacity_);
        co_return seq;
    }

    using Clock = std::chrono::steady_clock;

    std::uint64_t last_pushed() const {
        std::lock_guard lock(mu_);
        return pushed_;
    }

    // Somebody waits for the item numbered `seq`: the writer takes it now.
    void want(std::uint64_t seq) {
        bool wake = false;
        {
            std::lock_guard lock(mu_);
            if (seq > wanted_) wanted_ = seq;
            wake = seq > taken_count_;
        }
        if (wake) cv_.notify_one();
    }

    // Whether a round should start now; otherwise how long to wait at most.
    bool round_due(std::unique_lock<std::mutex>& lock) {
        for (;;) {
            if (queue_.empty()) {
                if (stopping_) return false;
                cv_.wait(lock);
                continue;
            }
            if (stopping_ || wanted_ > taken_count_ || queue_.size() >= std::min(max_round_, capacity_))
                return true;
            const auto deadline = oldest_ + linger_;
            if (Clock::now() >= deadline) return true;
            cv_.wait_until(lock, deadline);
        }
    }

    void run() {
        std::vector<T> round;
        for (;;) {
            std::uint64_t last = 0;
            {
                std::unique_lock lock(mu_);
                if (!round_due(lock)) return;  // stopping, and nothing left
                // Items left behind by a full round keep their time, so the
                // next round follows at once.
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
    const std::chrono::milliseconds linger_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> queue_;
    std::uint64_t pushed_ = 0;
    std::uint64_t taken_count_ = 0;
    std::uint64_t peak_ = 0;
    std::uint64_t rounds_ = 0;
    std::uint64_t wanted_ = 0;    // the highest item somebody waits for
    Clock::time_point oldest_{};  // when the oldest queued item came
    bool stopping_ = false;
    SeqWaiters taken_;    // items the writer has taken from the queue
    SeqWaiters written_;  // items written (committed or given up)
    std::thread thread_;
};

}  // namespace corvane::duckdb
