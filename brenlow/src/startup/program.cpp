// The runtime of the server: the main context (one thread) runs the main
// body, start-up, the listeners and the background tasks; every other thread
// runs an I/O context of its own, and accepted connections are dealt to those
// in turn, so that a connection, its turns and its outgoing calls keep to one
// thread and hand nothing to another. SIGTERM and SIGINT end the server
// cleanly; SIGHUP reloads its configuration.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "brenlow/config/reload_requests.hpp"
#include "brenlow/startup/startup.hpp"
#include "corvane/async/serial.hpp"
#include "corvane/log/log.hpp"
#include "corvane/duckdb/memory.hpp"
#include "corvane/platform/allocator.hpp"
#include "corvane/platform/descriptors.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/platform/self.hpp"
#include "corvane/platform/thread.hpp"
#include "corvane/util/exception_text.hpp"
#include "state.hpp"

namespace brenlow::startup {
namespace {

// How often the memory that connections, bodies and the databases' buffers
// left behind goes back to the system.
constexpr std::chrono::seconds kReleaseMemoryEvery{10};

boost::asio::awaitable<void> release_memory_now_and_then() {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        timer.expires_after(kReleaseMemoryEvery);
        co_await timer.async_wait(boost::asio::use_awaitable);
        co_await corvane::platform::run_blocking([] {
            corvane::duckdb::release_idle_stores();
            corvane::duckdb::release_free_memory();
            corvane::platform::release_free_memory();
        });
    }
}

// The number of cores less one (at least one), and at most one per 64
// descriptors of the limit: each costs a few descriptors of its own (its
// reactor, its HTTP engine), which a server with few descriptors keeps for
// its connections.
unsigned connection_threads(unsigned cores, std::optional<std::uint64_t> descriptor_limit) {
    unsigned threads = std::max(1u, cores > 1 ? cores - 1 : 1u);
    if (descriptor_limit) {
        const std::uint64_t affordable = std::max<std::uint64_t>(*descriptor_limit / 64, 1);
        threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, affordable));
    }
    return threads;
}

// Asks for a reload on every SIGHUP, for as long as the set lives.
void reload_on_hangup(boost::asio::signal_set& hangups, std::shared_ptr<config::ReloadRequests> reloads) {
    hangups.async_wait([&hangups, reloads](const boost::system::error_code& ec, int) {
        if (ec) return;
        reloads->request("SIGHUP");
        reload_on_hangup(hangups, reloads);
    });
}

}  // namespace

int run_program(int argc, char** argv, ProgramExtensions extensions) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    corvane::platform::return_large_blocks_to_the_system();
    // Conversations, users and logs are nobody else's to read: everything
    // the server and its programs make is its user's only, whatever umask
    // it was started with (DuckDB, which makes its own files, included).
    corvane::platform::keep_new_files_private();

    boost::asio::io_context io(1);
    auto work = boost::asio::make_work_guard(io);
    auto control = std::make_shared<listener::ListenerControl>();

    // Before anything is sized from the descriptor limit: the connection
    // threads here, the listener and the logs later (main_async logs it).
    const auto descriptors = corvane::platform::raise_descriptor_limit();
    const unsigned n = 1 + connection_threads(std::thread::hardware_concurrency(), descriptors.now.soft);
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards;
    std::vector<boost::asio::any_io_executor> executors;
    for (unsigned i = 1; i < n; ++i) {
        contexts.push_back(std::make_unique<boost::asio::io_context>(1));
        corvane::async::mark_one_thread(*contexts.back());  // one thread runs each (below)
        guards.push_back(boost::asio::make_work_guard(*contexts.back()));
        executors.push_back(contexts.back()->get_executor());
    }
    control->set_connection_contexts(std::move(executors));

    // SIGTERM and SIGINT stop the listener from taking connections; the main
    // body then lets the turns in flight end (or interrupts them), closes the
    // connections, finishes writing what it recorded and returns.
    boost::asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([control](const boost::system::error_code& ec, int signal) {
        if (ec) return;
        corvane::log::info(startup::kLogTarget, "stopping", {{"signal", signal == SIGINT ? "SIGINT" : "SIGTERM"}});
        control->drain();
    });
    // SIGHUP (a closed terminal, or an operator's reload) never ends the
    // server: it reloads the configuration, as a change of its files does.
    auto reloads = std::make_shared<config::ReloadRequests>();
    boost::asio::signal_set hangups(io, SIGHUP);
    reload_on_hangup(hangups, reloads);

    boost::asio::co_spawn(io, release_memory_now_and_then(), boost::asio::detached);

    std::promise<int> done;
    auto status = done.get_future();
    auto body = main_async(std::move(args), control, std::move(extensions), reloads);
    boost::asio::co_spawn(io, std::move(body), [&](std::exception_ptr e, int code) {
        if (e) {
            std::fprintf(stderr, "FATAL: %s\n", corvane::util::exception_text(e).c_str());
            code = 101;
        }
        done.set_value(code);
    });

    // Each connection thread hands over its CPU clock before it runs: the
    // listener spreads connections over as many as carry the work.
    std::vector<corvane::platform::ThreadCpuClock> clocks(contexts.size());
    std::latch clocked(static_cast<std::ptrdiff_t>(contexts.size()));
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < contexts.size(); ++i)
        workers.emplace_back([&c = *contexts[i], &clock = clocks[i], &clocked, i] {
            corvane::platform::name_this_thread("conn-" + std::to_string(i));
            clock = corvane::platform::ThreadCpuClock::of_this_thread();
            clocked.count_down();
            c.run();
        });
    clocked.wait();
    std::vector<listener::ContextGauge::CpuTime> readers;
    for (const auto& clock : clocks) readers.emplace_back([clock] { return clock.read(); });
    control->set_context_clocks(std::move(readers), {}, [] {
        return std::optional<std::chrono::nanoseconds>(corvane::platform::process_cpu_time());
    });
    std::thread stopper([&] {
        corvane::platform::name_this_thread("stopper");
        status.wait();
        io.stop();
        for (auto& context : contexts) context->stop();
    });
    io.run();
    stopper.join();
    for (auto& t : workers) t.join();
    return status.get();
}

}  // namespace brenlow::startup
