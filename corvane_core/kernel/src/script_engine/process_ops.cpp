// Process host operations: a child program under a time-out, its exit code
// and both output streams.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>

#include "corvane/platform/child_process.hpp"
#include "corvane/script_engine/host.hpp"
#include "corvane/script_engine/run_io.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::script_engine {
namespace {

namespace asio = boost::asio;

Json failed_run(std::string_view why) { return process_result_value(false, -1, "", why); }

asio::awaitable<Result<Json, std::string>> run_command(platform::ChildCommand command, std::int64_t timeout_secs) {
    using namespace asio::experimental::awaitable_operators;
    platform::ChildRunOptions options;
    options.child.stdin_mode = platform::ChildStdio::inherit;
    options.max_stdout_bytes = std::numeric_limits<std::size_t>::max();
    options.max_stderr_bytes = std::numeric_limits<std::size_t>::max();
    // Output is read until both streams end, however long after the child's
    // own end: only the deadline below stops the wait.
    options.drain_after_exit = std::chrono::hours(24 * 365);
    asio::steady_timer deadline(co_await asio::this_coro::executor, std::chrono::seconds(timeout_secs));
    // The timer winning cancels the run, which kills the child's process group.
    auto outcome = co_await (platform::run_child(std::move(command), std::move(options)) ||
                             deadline.async_wait(asio::use_awaitable));
    if (outcome.index() == 1)
        co_return failed_run("command timed out after " + std::to_string(timeout_secs) + "s");
    auto& ran = std::get<0>(outcome);
    if (!ran.ok()) co_return failed_run(ran.error());
    const int code = ran->exit.code();
    co_return process_result_value(code == 0, code, ran->stdout_text, ran->stderr_text);
}

Json run_child_sync(platform::ChildCommand command, std::int64_t timeout_secs) {
    if (timeout_secs <= 0) timeout_secs = 30;
    auto result = run_io<Json>([&]() { return run_command(std::move(command), timeout_secs); });
    if (!result.ok()) return failed_run(result.error());
    return std::move(*result);
}

}  // namespace

Json process_result_value(bool ok, std::int64_t exit_code, std::string_view stdout_bytes,
                          std::string_view stderr_bytes) {
    Json j = Json::object();
    j["exit_code"] = exit_code;
    j["ok"] = ok;
    j["stderr"] = util::to_utf8_lossy(stderr_bytes);
    j["stdout"] = util::to_utf8_lossy(stdout_bytes);
    return j;
}

Json host_shell(std::string_view command, std::int64_t timeout_secs) {
    return run_child_sync(platform::ChildCommand::shell(std::string(command)), timeout_secs);
}

Json host_exec(std::string_view program, std::vector<std::string> args, std::int64_t timeout_secs) {
    return run_child_sync(platform::ChildCommand{std::string(program), std::move(args)}, timeout_secs);
}

}  // namespace corvane::script_engine
