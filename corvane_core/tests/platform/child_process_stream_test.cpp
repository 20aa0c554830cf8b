// Children used as live streams: talking to them, ending them, extra pipes,
// descriptors that must not leak, and reaping when the handle goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corvane/platform/child_process.hpp"
#include "platform/child_process_support.hpp"

using namespace corvane::platform;
using namespace std::chrono_literals;
using corvane::platform::testing::reaped;
using corvane::platform::testing::run_to_end;
namespace asio = boost::asio;

namespace {

ChildProcess start(const asio::any_io_executor& ex, ChildCommand command, ChildOptions options = {}) {
    auto r = ChildProcess::spawn(ex, command, options);
    if (!r.ok()) throw std::runtime_error(r.error());
    return std::move(r.value());
}

asio::awaitable<std::string> read_line(asio::posix::stream_descriptor& pipe, std::string& buffer) {
    auto [ec, n] = co_await asio::async_read_until(pipe, asio::dynamic_buffer(buffer), '\n',
                                                   asio::as_tuple(asio::use_awaitable));
    if (ec) co_return "<" + ec.message() + ">";
    std::string line = buffer.substr(0, n);
    buffer.erase(0, n);
    co_return line;
}

asio::awaitable<std::string> read_rest(asio::posix::stream_descriptor& pipe) {
    std::string all;
    co_await asio::async_read(pipe, asio::dynamic_buffer(all), asio::as_tuple(asio::use_awaitable));
    co_return all;
}

TEST(ChildStream, ConversationOverStdinAndStdout) {
    auto lines = run_to_end([]() -> asio::awaitable<std::vector<std::string>> {
        auto ex = co_await asio::this_coro::executor;
        auto child = start(ex, ChildCommand{"cat", {}});
        std::vector<std::string> seen;
        std::string buffer;
        for (std::string text : {"one\n", "two\n"}) {
            co_await asio::async_write(child.stdin_pipe(), asio::buffer(text), asio::use_awaitable);
            seen.push_back(co_await read_line(child.stdout_pipe(), buffer));
        }
        child.close_stdin();
        seen.push_back(co_await read_line(child.stdout_pipe(), buffer));  // end of file
        auto exit = co_await child.wait();
        seen.push_back("code " + std::to_string(exit.code()));
        co_return seen;
    }());
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "<End of file>", "code 0"}));
}

// How a child ends when asked to: (command, what the test does, expected signal).
struct EndCase {
    const char* name;
    const char* script;
    bool graceful;  // terminate() rather than kill()
    int term_signal;
};

class ChildEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ChildEnd, TheWholeGroupEnds) {
    const EndCase& c = GetParam();
    auto [ended, pid] = run_to_end([](EndCase c) -> asio::awaitable<std::pair<ChildExit, pid_t>> {
        ChildOptions o;
        o.kill_grace = 200ms;
        auto ex = co_await asio::this_coro::executor;
        auto child = start(ex, ChildCommand::shell(c.script), o);
        std::string buffer;
        EXPECT_EQ(co_await read_line(child.stdout_pipe(), buffer), "ready\n");
        if (c.graceful) child.terminate();
        else child.kill();
        auto exit = co_await child.wait();
        // Every member of the group got the signal: the pipe is closed for good.
        EXPECT_EQ(co_await read_rest(child.stdout_pipe()), "");
        co_return std::make_pair(exit, child.pid());
    }(c));
    EXPECT_EQ(ended.term_signal, c.term_signal);
    EXPECT_TRUE(ended.killed);
    EXPECT_FALSE(ended.timed_out);
    EXPECT_TRUE(reaped(pid));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChildEnd,
    ::testing::Values(EndCase{"Terminate", "sleep 600 & echo ready; wait", true, SIGTERM},
                      EndCase{"TerminateIgnoredEndsInKill", "trap '' TERM; sleep 600 & echo ready; wait", true, SIGKILL},
                      EndCase{"Kill", "sleep 600 & echo ready; wait", false, SIGKILL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChildStream, ExtraPipesBothWays) {
    auto out = run_to_end([]() -> asio::awaitable<std::string> {
        ChildOptions o;
        o.extra_pipes = {{3, true}, {5, false}};
        auto ex = co_await asio::this_coro::executor;
        auto child = start(ex, ChildCommand::shell("read x <&5; echo \"got $x\" >&3; echo done"), o);
        co_await asio::async_write(child.extra_pipe(1), asio::buffer(std::string("ping\n")), asio::use_awaitable);
        std::string side = co_await read_rest(child.extra_pipe(0));
        std::string main = co_await read_rest(child.stdout_pipe());
        co_await child.wait();
        co_return side + main;
    }());
    EXPECT_EQ(out, "got ping\ndone\n");
}

TEST(ChildStream, OnlyTheChosenDescriptorsReachTheChild) {
    // A descriptor of ours without close-on-exec, as a careless library might leave.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    const int stray = ::fcntl(opened, F_DUPFD, 50);
    ::close(opened);
    ASSERT_GE(stray, 50);
    const std::string script = "for fd in 0 1 2 3 4 " + std::to_string(stray) +
                               "; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done";
    ChildRunOptions o;
    o.child.extra_pipes = {{4, true}};
    auto r = run_to_end(run_child(ChildCommand::shell(script), o));
    ::close(stray);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_text, "0 1 2 4 ");
}

TEST(ChildStream, SeveralWaitersSeeTheSameEnd) {
    boost::asio::io_context io;
    std::vector<int> codes;
    auto child = start(io.get_executor(), ChildCommand::shell("read x; exit 3"));
    for (int i = 0; i < 3; ++i)
        asio::co_spawn(io, child.wait(), [&codes](std::exception_ptr, ChildExit e) { codes.push_back(e.code()); });
    io.poll();
    EXPECT_TRUE(codes.empty());
    child.close_stdin();
    io.run();
    EXPECT_EQ(codes, (std::vector<int>{3, 3, 3}));
    // Once it has ended, waiting completes at once.
    asio::co_spawn(io, child.wait(), [&codes](std::exception_ptr, ChildExit e) { codes.push_back(e.code()); });
    io.restart();
    io.run();
    EXPECT_EQ(codes.size(), 4u);
    EXPECT_EQ(child.exit_status()->code(), 3);
}

TEST(ChildStream, DroppingARunningChildKillsAndReapsIt) {
    boost::asio::io_context io;
    pid_t pid = -1;
    {
        auto child = start(io.get_executor(), ChildCommand::shell("sleep 600 & sleep 600"));
        pid = child.pid();
    }
    io.run();  // returns once the killed child has been reaped
    EXPECT_TRUE(reaped(pid));
}

TEST(ChildStream, AChildOutlivingItsContextIsReapedWhenTheContextGoes) {
    pid_t pid = -1;
    {
        boost::asio::io_context io;
        auto child = start(io.get_executor(), {"sleep", {"600"}});
        pid = child.pid();
        io.poll();
    }
    EXPECT_TRUE(reaped(pid));
}

TEST(ChildStream, ManyLiveChildrenOnAThreadedContext) {
    constexpr int kChildren = 24;
    boost::asio::io_context io;
    std::vector<std::string> replies(kChildren);
    for (int i = 0; i < kChildren; ++i) {
        asio::co_spawn(
            io,
            [](int n, std::string& reply) -> asio::awaitable<void> {
                auto ex = co_await asio::this_coro::executor;
                ChildCommand command{"sh", {"-c", "read x; echo \"$x $0\"", std::to_string(n)}};
                auto child = start(ex, std::move(command));
                co_await asio::async_write(child.stdin_pipe(), asio::buffer(std::string("hello\n")), asio::use_awaitable);
                reply = co_await read_rest(child.stdout_pipe());
                co_await child.wait();
            }(i, replies[static_cast<std::size_t>(i)]),
            asio::detached);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kChildren; ++i) EXPECT_EQ(replies[static_cast<std::size_t>(i)], "hello " + std::to_string(i) + "\n");
}

}  // namespace
