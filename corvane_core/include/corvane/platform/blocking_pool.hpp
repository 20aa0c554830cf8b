#pragma once
// The bounded pool of threads on which blocking work runs (HTTP transfers,
// child processes, database calls), so that no I/O thread ever blocks.
#include <boost/asio/thread_pool.hpp>
#include <cstddef>

namespace corvane::platform {

// Sets the number of threads; only effective before the pool is first used.
void set_blocking_pool_size(std::size_t threads);

// The process-wide pool. It lives until the program ends.
boost::asio::thread_pool& blocking_pool();

}  // namespace corvane::platform
