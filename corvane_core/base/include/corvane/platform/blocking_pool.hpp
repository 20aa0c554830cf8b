#pragma once
// The bounded pool of threads on which short blocking work runs (database
// calls, files), so that no I/O thread ever blocks. Network exchanges and
// children are waited for on the asynchronous runtime, never here, but for
// the mail transfers (http/mail_transfer.hpp), which curl runs blocking,
// each bounded by its time-outs.
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>

namespace corvane::platform {

// Sets the number of threads; only effective before the pool is first used.
void set_blocking_pool_size(std::size_t threads);

// The process-wide pool. It lives until the program ends.
boost::asio::thread_pool& blocking_pool();

// What run_blocking has handed to the pool: its threads, the calls waiting
// for a thread or running now, and the most that ever were at once.
struct BlockingPoolStats {
    std::size_t threads = 0;
    std::uint64_t in_flight = 0;
    std::uint64_t peak_in_flight = 0;
};
BlockingPoolStats blocking_pool_stats();

namespace detail {
// Counts one call of run_blocking in, and out again.
void blocking_call_started();
void blocking_call_finished();
// Names the pool's thread that calls it ("blocking-N"), the first time.
void name_pool_thread();
}  // namespace detail

}  // namespace corvane::platform
