// The runtime of the server: one pool of threads running every task, the
// main body on it, and the signals that end the server cleanly.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <exception>
#include <future>
#include <thread>

#include "brenlow/startup/startup.hpp"
#include "corvane/log/log.hpp"
#include "state.hpp"

namespace brenlow {

int run_program(int argc, char** argv, ProgramExtensions extensions) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    auto control = std::make_shared<server::ListenerControl>();

    // SIGTERM and SIGINT stop the listener; the main body then finishes
    // writing what it recorded and returns.
    boost::asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([control](const boost::system::error_code& ec, int signal) {
        if (ec) return;
        corvane::log::info(startup::kLogTarget, "stopping", {{"signal", signal == SIGINT ? "SIGINT" : "SIGTERM"}});
        control->stop();
    });

    std::promise<int> done;
    auto status = done.get_future();
    boost::asio::co_spawn(io, main_async(std::move(args), control, std::move(extensions)), [&](std::exception_ptr e, int code) {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "FATAL: %s\n", ex.what());
            } catch (...) {
                std::fprintf(stderr, "FATAL: unknown error\n");
            }
            code = 101;
        }
        done.set_value(code);
    });

    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < n; ++i) workers.emplace_back([&io] { io.run(); });
    std::thread stopper([&] {
        status.wait();
        io.stop();
    });
    io.run();
    stopper.join();
    for (auto& t : workers) t.join();
    return status.get();
}

}  // namespace brenlow
