#pragma once
// The runtime of a developer command line: an I/O context of the program's
// own, run on the main thread, beside the process-wide blocking pool. The
// program's body is one task on it.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string_view>

namespace corvane::devcli {

// The exit status of a fatal error: the run could not be set up.
inline constexpr int kFatalStatus = 101;

// Writes `lead`, ": " and `cause` to standard error; the fatal status.
int fatal(std::string_view lead, std::string_view cause);

// Runs `body` to its end and gives its status. A runtime that cannot be
// built, or a body that ends with an exception, is fatal.
int run_on_runtime(std::function<boost::asio::awaitable<int>()> body);

// Only warnings and errors of the system's log reach standard error: the
// report owns the console.
void quiet_log();

}  // namespace corvane::devcli
