#include "corvane/platform/process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <csignal>

#include <exception>
#include <limits>
#include <optional>

#include "corvane/platform/child_process.hpp"
#include "corvane/util/exception_text.hpp"

namespace corvane::platform {

Result<ProcessOutput, std::string> run_process(const std::string& program, const std::vector<std::string>& args,
                                               const ProcessOptions& options) {
    ChildRunOptions run;
    run.child.cwd = options.cwd;
    run.child.env = options.env;
    run.child.time_limit = options.time_limit;
    // This thread waits for the child to its end: a child that outlived it
    // would outlive the process (one killed by SIGKILL, say).
    run.child.parent_death_signal = SIGTERM;
    run.stdin_data = options.stdin_data;
    run.max_stdout_bytes = std::numeric_limits<std::size_t>::max();
    run.max_stderr_bytes = std::numeric_limits<std::size_t>::max();

    // A private context driven by this thread: the child's pipes and its end
    // are waited for here, without blocking anything else.
    boost::asio::io_context io;
    std::optional<Result<ChildRunOutput, std::string>> ran;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            ChildCommand command{program, args};
            auto result = co_await run_child(std::move(command), std::move(run));
            ran.emplace(std::move(result));
        },
        [&](std::exception_ptr failure) {
            if (failure) ran.emplace(Err{util::exception_text(failure)});
        });
    io.run();
    if (!ran) return Err{std::string("the child process was not run")};
    if (!ran->ok()) return Err{ran->error()};
    ProcessOutput out;
    out.exit_code = (*ran)->exit.code();
    out.timed_out = (*ran)->exit.timed_out;
    out.stdout_text = std::move((*ran)->stdout_text);
    out.stderr_text = std::move((*ran)->stderr_text);
    return out;
}

}  // namespace corvane::platform
