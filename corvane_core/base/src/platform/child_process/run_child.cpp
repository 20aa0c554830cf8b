/*
 * Runs a child to its end and returns its output, exit and pid, or the reason it could not start.
 * run_child() moves the work to a strand, where stdin is fed while stdout and stderr are
 * collected, side by side so that no full pipe can stall the others. A parallel branch bounds the
 * reading once the child has ended.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <optional>
#include <vector>

#include "corvane/platform/child_process.hpp"

namespace corvane::platform {
namespace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

asio::awaitable<void> collect(Descriptor& pipe, std::string& sink, std::size_t cap, bool& truncated) {
    if (!pipe.is_open()) co_return;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        // Reading goes on past the cap, or the child would block on a full pipe. With a cap of 100
        // and 90 bytes stored, a read of 30 adds 10 and sets truncated; a read of exactly 10 does
        // not.
        const std::size_t room = cap - std::min(cap, sink.size());
        if (n > room) truncated = true;
        sink.append(buf.data(), std::min(n, room));
        if (ec) co_return;
    }
}

asio::awaitable<void> feed(Descriptor& pipe, const std::string& data) {
    if (!pipe.is_open()) co_return;
    // A failed write is dropped: a child may end or close stdin without reading everything. The
    // close below is what gives it end-of-file.
    if (!data.empty()) co_await asio::async_write(pipe, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    pipe.close(ignored);
}

// Needed because a process the child left behind can hold the pipes open long after the child's
// end.
asio::awaitable<void> end_then_drain(ChildProcess& child, std::chrono::steady_clock::duration drain) {
    co_await child.wait();
    asio::steady_timer timer(co_await asio::this_coro::executor, drain);
    co_await timer.async_wait(asio::use_awaitable);
}

// Runs on a strand: the parallel branches below cancel one another, which
// must not happen from two threads at once.
using RunResult = Result<ChildRunOutput, std::string>;

asio::awaitable<std::optional<RunResult>> run_on_strand(ChildCommand command, ChildRunOptions options) {
    using namespace asio::experimental::awaitable_operators;
    auto spawned = ChildProcess::spawn(co_await asio::this_coro::executor, command, options.child);
    if (!spawned.ok()) co_return RunResult(Err{spawned.error()});
    // Owned by this coroutine, so leaving early through an exception destroys the handle and kills
    // the child.
    ChildProcess child = std::move(spawned.value());
    ChildRunOutput out;
    out.pid = child.pid();
    if (options.started) options.started(out.pid);
    // The pipes are read until end-of-file, or until the drain period after
    // the child's end has passed, whichever comes first.
    co_await ((collect(child.stdout_pipe(), out.stdout_text, options.max_stdout_bytes, out.stdout_truncated) &&
               collect(child.stderr_pipe(), out.stderr_text, options.max_stderr_bytes, out.stderr_truncated) &&
               feed(child.stdin_pipe(), options.stdin_data)) ||
              end_then_drain(child, options.drain_after_exit));
    // If the pipes closed first, this waits for the child itself; if the drain ended first, the
    // exit is already stored and comes back at once.
    out.exit = co_await child.wait();
    co_return RunResult(std::move(out));
}

}  // namespace

asio::awaitable<RunResult> run_child(ChildCommand command, ChildRunOptions options) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto task = run_on_strand(std::move(command), std::move(options));
    auto done = co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    // Both returns of run_on_strand() fill the optional, and an exception is rethrown by the
    // co_await above, so there is a value here.
    co_return std::move(*done);
}

}  // namespace corvane::platform
