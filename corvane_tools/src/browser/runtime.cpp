/*
 * Runs one io_context on a detached thread named "browser", which starts at the first request for
 * its executor. Beside it sits a process-wide set of timings under a mutex, which ScopedTimings
 * swaps for the length of a scope.
 */
#include "corvane_tools/browser/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <mutex>
#include <thread>

#include "corvane/platform/thread.hpp"

namespace corvane::tools::browser {

namespace asio = boost::asio;

namespace {

struct Runtime {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    // Declared last because members are initialized in order: the context and its work guard must
    // exist before the thread runs. Without the guard, run() would return as soon as no work was
    // left.
    std::thread thread{[this] {
        corvane::platform::name_this_thread("browser");
        io.run();
    }};
};

std::mutex timings_mutex;
Timings current_timings;

}  // namespace

asio::any_io_executor runtime_executor() {
    // Never destroyed: idle browsers and their background closes may be
    // using it until the very end of the program.
    static Runtime* runtime = [] {
        auto* r = new Runtime;
        r->thread.detach();
        return r;
    }();
    return runtime->io.get_executor();
}

Timings timings() {
    std::lock_guard lock(timings_mutex);
    return current_timings;
}

// Nested scopes must end in reverse order, since each restores the values it found.
ScopedTimings::ScopedTimings(Timings timings) {
    std::lock_guard lock(timings_mutex);
    previous_ = current_timings;
    current_timings = timings;
}

ScopedTimings::~ScopedTimings() {
    std::lock_guard lock(timings_mutex);
    current_timings = previous_;
}

}  // namespace corvane::tools::browser
