#pragma once
// Helpers shared by the corvane/async tests.

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <thread>
#include <vector>

namespace corvane::async::testing {

// Runs every handler that is ready on a single-threaded context, until nothing
// is left to do right now. Parked operations keep the context busy, so run()
// would block; this never does.
inline std::size_t drain(boost::asio::io_context& ctx) {
    std::size_t total = 0;
    for (int round = 0; round < 100000; ++round) {
        ctx.restart();
        const std::size_t n = ctx.poll();
        total += n;
        if (n == 0) {
            break;
        }
    }
    return total;
}

// Runs `ctx` on `threads` threads until it runs out of work.
inline void run_on_threads(boost::asio::io_context& ctx, int threads) {
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&ctx] { ctx.run(); });
    }
    for (auto& t : pool) {
        t.join();
    }
}

}  // namespace corvane::async::testing
