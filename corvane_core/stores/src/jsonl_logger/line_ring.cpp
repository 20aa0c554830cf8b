/*
 * Carries log lines as raw bytes from one writing thread to a taker without a lock. head_ and
 * tail_ count bytes ever taken and written and never wrap back, so equal means empty and a
 * difference of capacity_ means full. The writer alone moves tail_ and the taker alone moves
 * head_, and the release store of each publishes the byte copies made before it.
 */
#include "jsonl_logger/line_ring.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace corvane::jsonl {

LineRing::LineRing(std::size_t capacity)
    : capacity_(std::bit_ceil(std::max<std::size_t>(capacity, 64))), bytes_(new char[capacity_]) {}

bool LineRing::push(std::string_view line, bool& first) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    if (tail - head + line.size() > capacity_) return false;
    first = tail == head;
    // Stored before tail_ is released, so a taker that sees the new bytes also sees their time.
    if (first) since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    // The mask stands in for a modulo because the capacity is a power of two. With 64 bytes and
    // tail 124, at is 60, so a 10-byte line puts 4 bytes at the end and 6 at the start.
    const std::size_t at = static_cast<std::size_t>(tail & (capacity_ - 1));
    const std::size_t run = std::min(line.size(), capacity_ - at);
    std::memcpy(bytes_.get() + at, line.data(), run);
    std::memcpy(bytes_.get(), line.data() + run, line.size() - run);
    tail_.store(tail + line.size(), std::memory_order_release);
    return true;
}

std::uint32_t LineRing::take(std::string& out) {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    if (head == tail) return 0;
    const std::size_t size = static_cast<std::size_t>(tail - head);
    const std::size_t at = static_cast<std::size_t>(head & (capacity_ - 1));
    const std::size_t run = std::min(size, capacity_ - at);
    const std::size_t from = out.size();
    out.append(bytes_.get() + at, run);
    out.append(bytes_.get(), size - run);
    // Released after the copies, since the writer may overwrite these bytes as soon as it sees the
    // new head.
    head_.store(tail, std::memory_order_release);
    return static_cast<std::uint32_t>(std::count(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), '\n'));
}

}  // namespace corvane::jsonl
