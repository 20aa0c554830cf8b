// loadwren: plays the scenario files of config/agents/*/bench against the
// server's chat endpoint and reports times, tokens, cost and checks.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "loadwren/driver.hpp"

namespace asio = boost::asio;

// Runs run_program on a pool of at least two threads and returns its status, or 101 when it threw.
// The completion handler sets the status and then stops the context, which lets each run() return;
// the joins come before the status is read. A signal takes another way out: the started server is
// stopped and the process ends at once with 128 plus the signal number, 130 for SIGINT.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    loadwren::BenchOptions options = loadwren::read_options(std::move(args));

    asio::io_context io;
    loadwren::ServerSlot started;
    // SIGINT or SIGTERM: the started server goes first, then this program.
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code ec, int sig) {
        // signals.cancel() at the normal end arrives here as an error.
        if (ec) return;
        asio::co_spawn(io, [&started, sig]() -> asio::awaitable<void> {
            if (auto child = started.get()) co_await loadwren::stop_child(child);
            // _Exit need not flush stdio buffers itself.
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(128 + sig);
        }, asio::detached);
    });

    int status = 0;
    asio::co_spawn(io, loadwren::run_program(std::move(options), &started),
                   [&](std::exception_ptr failure, int code) {
                       status = failure ? 101 : code;
                       signals.cancel();
                       io.stop();
                   });
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : pool) t.join();
    std::fflush(stdout);
    return status;
}
