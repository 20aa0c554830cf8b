#include "corvane/platform/blocking_pool.hpp"

#include <atomic>

namespace corvane::platform {
namespace {
std::atomic<std::size_t> g_size{32};
}

void set_blocking_pool_size(std::size_t threads) { g_size.store(threads == 0 ? 1 : threads); }

boost::asio::thread_pool& blocking_pool() {
    // Intentionally never destroyed: transfers still running at exit must not be joined.
    static auto* pool = new boost::asio::thread_pool(g_size.load());
    return *pool;
}

}  // namespace corvane::platform
