/*
 * Keeps one process-wide thread pool, created on first use, and counts the calls in flight and
 * their peak through a started and a finished hook that must be paired.
 */
#include "corvane/platform/blocking_pool.hpp"

#include <atomic>
#include <string>

#include "corvane/platform/thread.hpp"

namespace corvane::platform {
namespace {
std::atomic<std::size_t> g_size{32};
std::atomic<std::uint64_t> g_in_flight{0};
std::atomic<std::uint64_t> g_peak{0};
}  // namespace

// The size is read once, when blocking_pool() first runs, so set it before that; 0 becomes 1.
void set_blocking_pool_size(std::size_t threads) { g_size.store(threads == 0 ? 1 : threads); }

boost::asio::thread_pool& blocking_pool() {
    // Intentionally never destroyed: transfers still running at exit must not be joined.
    static auto* pool = new boost::asio::thread_pool(g_size.load());
    return *pool;
}

BlockingPoolStats blocking_pool_stats() {
    return BlockingPoolStats{g_size.load(), g_in_flight.load(), g_peak.load()};
}

namespace detail {

void blocking_call_started() {
    const auto now = g_in_flight.fetch_add(1) + 1;
    // A failed exchange reloads peak: with now 7 and peak 5, another thread storing 8 first ends
    // the loop.
    auto peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void blocking_call_finished() { g_in_flight.fetch_sub(1); }

void name_pool_thread() {
    static std::atomic<unsigned> next{0};
    thread_local bool named = false;
    if (named) return;
    named = true;
    name_this_thread("blocking-" + std::to_string(next.fetch_add(1)));
}

}  // namespace detail

}  // namespace corvane::platform
