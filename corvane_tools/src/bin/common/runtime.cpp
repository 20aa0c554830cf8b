/*
 * Runs a command line's coroutine on one thread and turns its outcome into an exit status. The
 * completion handler stores either a status or an error text, and both are read once the I/O
 * context has run out of work.
 */
#include "common/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "corvane/log/log.hpp"
#include "corvane/platform/blocking_pool.hpp"
#include "corvane/util/exception_text.hpp"

namespace corvane::devcli {

int fatal(std::string_view lead, std::string_view cause) {
    std::string line(lead);
    line += ": ";
    line += cause;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return kFatalStatus;
}

void quiet_log() { log::set_stderr_level(log::Level::Warn); }

int run_on_runtime(std::function<boost::asio::awaitable<int>()> body) {
    std::unique_ptr<boost::asio::io_context> io;
    try {
        io = std::make_unique<boost::asio::io_context>(1);
        (void)platform::blocking_pool();
    } catch (const std::exception& e) {
        return fatal("Failed building the Runtime", e.what());
    }
    std::optional<int> status;
    std::string failure;
    // The handler writes to local variables by reference, which holds because io->run() below
    // returns before they go out of scope.
    boost::asio::co_spawn(*io, body(), [&](std::exception_ptr error, int code) {
        if (!error) {
            status = code;
            return;
        }
        failure = util::exception_text(error);
    });
    io->run();
    std::fflush(stdout);
    // No status means the body threw, or the context ran out of work while the body was still
    // suspended.
    if (!status) return fatal("FATAL", failure.empty() ? "the run did not finish" : failure);
    return *status;
}

}  // namespace corvane::devcli
