#pragma once
// Log lines of one round of a running turn on their way to its process's
// pending lines: written by the turn's thread without a lock, and taken,
// all that waits at once, by whoever holds the lock of the process's shard.
// One thread writes; takers take one at a time (the shard's lock).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::jsonl {

class LineRing {
public:
    using Clock = std::chrono::steady_clock;

    // Room for `capacity` bytes of lines (rounded up to a power of two).
    explicit LineRing(std::size_t capacity);

    // The writer: appends the line (its text ends in a line feed) when it
    // fits whole, false otherwise. `first` tells that nothing waited before.
    bool push(std::string_view line, bool& first);

    // A taker: appends what waits to `out`; the number of lines taken.
    std::uint32_t take(std::string& out);

    // Whether anything waits, and since when (the time the first line of
    // what waits came; later for a line pushed while a taker took).
    bool empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }
    Clock::time_point since() const {
        return Clock::time_point(Clock::duration(since_.load(std::memory_order_relaxed)));
    }

private:
    std::size_t capacity_;
    std::unique_ptr<char[]> bytes_;
    std::atomic<std::uint64_t> head_{0};  // taken up to (takers)
    std::atomic<std::uint64_t> tail_{0};  // written up to (the writer)
    std::atomic<Clock::rep> since_{0};
};

}  // namespace corvane::jsonl
