// Children tied to their owner: the signal on the owner's end (started by
// fork and exec instead of posix_spawn), and the kept tail of a stream.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fstream>
#include <string>
#include <thread>

#include "corvane/platform/child_process.hpp"
#include "platform/child_process_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane::platform;
using namespace std::chrono_literals;
using corvane::platform::testing::reaped;
using corvane::platform::testing::run_to_end;
namespace asio = boost::asio;

// Setting parent_death_signal is what takes this run through fork and exec. The script then
// reports on its own set-up, so a step missed on that path shows up as different text.
TEST(ChildOwner, ForkedChildKeepsTheUsualSetUp) {
    // Pipes, /dev/null, the directory, the environment, its own group and
    // only the chosen descriptors, as with posix_spawn.
    corvane::testkit::TempDir dir;
    ChildRunOptions o;
    o.child.parent_death_signal = SIGKILL;
    o.child.cwd = dir.path();
    o.child.env = {{"CORVANE_OWNER_TEST", "v"}};
    o.child.stdin_mode = ChildStdio::null;
    // Descriptor 4 leaves a gap at 3 on purpose: the listing at the end of the script must show 4
    // and skip 3.
    o.child.extra_pipes = {{4, true}};
    o.stdin_data = "";
    const std::string script =
        "pwd; echo \"$CORVANE_OWNER_TEST\"; cat; echo err >&2; echo side >&4; "
        "[ \"$(ps -o pgid= $$ | tr -d ' ')\" = $$ ] && echo own-group; "
        "for fd in 0 1 2 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done; exit 3";
    auto r = run_to_end(run_child(ChildCommand::shell(script), o));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit.exit_code, 3);
    // With /dev/null as input, cat adds nothing between "v" and "own-group". The loop prints each
    // open descriptor from 0 to 9 followed by a space, so one leaked from the test process would
    // appear as an extra number.
    EXPECT_EQ(r->stdout_text, dir.path().string() + "\nv\nown-group\n0 1 2 4 ");
    EXPECT_EQ(r->stderr_text, "err\n");
}

TEST(ChildOwner, ForkedStartFailuresAreReported) {
    ChildOptions o;
    o.parent_death_signal = SIGKILL;
    asio::io_context io;
    corvane::testkit::TempDir dir;
    // The file exists but has no execute permission, so the failure comes from exec itself, after
    // the fork, and must still reach the caller as an error text.
    const auto not_executable = dir.write("plain.txt", "text");
    auto r = ChildProcess::spawn(io.get_executor(), ChildCommand{not_executable.string(), {}}, o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cannot start " + not_executable.string() + ": Permission denied");
    EXPECT_FALSE(ChildProcess::spawn(io.get_executor(), ChildCommand{"no-such-program-xyz", {}}, o).ok());
}

// Linux ties the parent-death signal to the thread that created the child, not to the whole
// process, so the end of one thread is enough to set it off.
TEST(ChildOwner, ChildGetsTheSignalWhenTheStartingThreadEnds) {
    asio::io_context io;
    std::optional<ChildProcess> child;
    std::thread starter([&] {
        ChildOptions o;
        o.parent_death_signal = SIGTERM;
        o.stdout_mode = ChildStdio::null;
        auto r = ChildProcess::spawn(io.get_executor(), ChildCommand{"sleep", {"30"}}, o);
        ASSERT_TRUE(r.ok()) << r.error();
        // The handle moves out to an object that outlives the thread. The child therefore ends
        // because the thread does, not because its ChildProcess is destroyed.
        child.emplace(std::move(r.value()));
    });
    starter.join();
    // A failed ASSERT in the lambda only leaves the lambda, so the test has to check for the child
    // again here.
    ASSERT_TRUE(child);
    std::optional<ChildExit> ended;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { ended = co_await child->wait(); }, asio::detached);
    // Ten seconds is well below the child's sleep of 30, so a signal that never came leaves
    // `ended` empty.
    io.run_for(10s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->term_signal, SIGTERM);
    EXPECT_FALSE(ended->killed);
    const pid_t pid = child->pid();
    child.reset();
    EXPECT_TRUE(reaped(pid));
}

TEST(ChildOwner, OutputTailKeepsTheLastBytes) {
    OutputTail tail(8);
    tail.append("abc");
    tail.append("defgh");
    EXPECT_EQ(tail.text(), "abcdefgh");
    tail.append("ij");
    EXPECT_EQ(tail.text(), "cdefghij");
    // One append longer than the limit replaces everything kept before: of these ten bytes the
    // last eight stay.
    tail.append("0123456789");
    EXPECT_EQ(tail.text(), "23456789");
    EXPECT_FALSE(tail.finished());
    tail.finish();
    EXPECT_TRUE(tail.finished());
}

TEST(ChildOwner, DrainedPipeNeverBlocksAChattyChild) {
    // Far more than a pipe holds: the child ends because the pipe is read all the while.
    auto kept = run_to_end([]() -> asio::awaitable<std::string> {
        ChildOptions o;
        o.stdout_mode = ChildStdio::null;
        auto ex = co_await asio::this_coro::executor;
        auto r = ChildProcess::spawn(ex, ChildCommand::shell("head -c 1000000 /dev/zero >&2; printf END >&2"), o);
        if (!r.ok()) co_return "spawn: " + r.error();
        auto tail = std::make_shared<OutputTail>(64 * 1024);
        // Draining has to be under way before the wait below. Otherwise the child would block on a
        // full pipe and never exit.
        asio::co_spawn(ex, drain_to_tail(std::move(r->stderr_pipe()), tail), asio::detached);
        co_await r->wait();
        // The child's exit may be seen while its last bytes are still in the pipe, so the text is
        // complete only once the drain has finished.
        while (!tail->finished()) {
            asio::steady_timer t(ex, 5ms);
            co_await t.async_wait(asio::use_awaitable);
        }
        co_return tail->text();
    }());
    ASSERT_EQ(kept.size(), 64u * 1024u);
    EXPECT_TRUE(kept.ends_with(std::string(10, '\0') + "END"));
}
