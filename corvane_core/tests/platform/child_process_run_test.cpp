// Running children to their end: exit codes, signals, time limits, streams,
// environment, working directory, output caps and failures to start.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/platform/child_process.hpp"
#include "corvane/platform/process.hpp"
#include "corvane/platform/timer.hpp"
#include "platform/child_process_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane::platform;
using namespace std::chrono_literals;
using corvane::platform::testing::reaped;
using corvane::platform::testing::run_to_end;

namespace {

struct RunCase {
    const char* name;
    ChildCommand command;
    ChildRunOptions options;
    int exit_code = 0;
    int term_signal = 0;
    bool timed_out = false;
    std::string stdout_text;
    std::string stderr_text;
};

// Builds changed options within one expression, so that a table entry can hold them. The type
// defaults to ChildRunOptions; the start failures ask for ChildOptions.
template <class Options = ChildRunOptions>
Options with(auto change) {
    Options o;
    change(o);
    return o;
}

// After the options come exit code, terminating signal, timed_out, stdout and stderr. When a
// signal ends the child, the expected exit code stays 0. Each name becomes part of a test name, so
// it must be unique and made of letters, digits or underscores.
std::vector<RunCase> run_cases() {
    return {
        {"ArgumentsPassAsTheyAre", {"printf", {"%s|%s", "a b", "$HOME;`id`"}}, {}, 0, 0, false, "a b|$HOME;`id`", ""},
        {"ShellOnlyWhenAskedFor", ChildCommand::shell("echo $((1+2)); echo e >&2"), {}, 0, 0, false, "3\n", "e\n"},
        {"NonZeroExit", ChildCommand::shell("echo out; echo err >&2; exit 7"), {}, 7, 0, false, "out\n", "err\n"},
        {"DeathBySignal", ChildCommand::shell("echo before; kill -TERM $$; echo after"), {}, 0, SIGTERM, false,
         "before\n", ""},
        {"TimeLimitEndsTheGroup", ChildCommand::shell("echo started; sleep 600; echo never"),
         with([](ChildRunOptions& o) {
             // The shell dies of the SIGTERM at 300 ms, so the grace never runs out and "never" is
             // not printed.
             o.child.time_limit = 300ms;
             o.child.kill_grace = 300ms;
         }),
         0, SIGTERM, true, "started\n", ""},
        {"ChildIgnoringSigtermIsKilledAfterTheGrace", ChildCommand::shell("trap '' TERM; echo started; sleep 600"),
         with([](ChildRunOptions& o) {
             // An ignored signal stays ignored across exec, so sleep disregards SIGTERM as the
             // shell does. The limit passes at 500 ms without effect and SIGKILL follows 200 ms
             // later.
             o.child.time_limit = 500ms;
             o.child.kill_grace = 200ms;
         }),
         0, SIGKILL, true, "started\n", ""},
        {"EnvironmentAddsAndReplaces", ChildCommand::shell("printf %s \"$CORVANE_A-$HOME\""),
         with([](ChildRunOptions& o) { o.child.env = {{"CORVANE_A", "1"}, {"HOME", "/nowhere"}}; }), 0, 0, false,
         "1-/nowhere", ""},
        {"CleanEnvironment", {"env", {}},
         with([](ChildRunOptions& o) {
             // The output must be exactly the one added variable; anything inherited would print a
             // further line. `env` is given without a path and has to be found although the child
             // gets no PATH.
             o.child.clean_env = true;
             o.child.env = {{"ONLY", "x"}};
         }),
         0, 0, false, "ONLY=x\n", ""},
        {"WorkingDirectory", {"pwd", {}}, with([](ChildRunOptions& o) { o.child.cwd = "/"; }), 0, 0, false, "/\n",
         ""},
        {"StdinIsFed", {"cat", {}}, with([](ChildRunOptions& o) { o.stdin_data = "hello\nworld"; }), 0, 0, false,
         "hello\nworld", ""},
        {"NullStdin", {"cat", {}}, with([](ChildRunOptions& o) { o.child.stdin_mode = ChildStdio::null; }), 0, 0,
         false, "", ""},
        {"StderrIntoStdout", ChildCommand::shell("echo a; echo b >&2; echo c"),
         with([](ChildRunOptions& o) { o.child.stderr_to_stdout = true; }), 0, 0, false, "a\nb\nc\n", ""},
        {"StdoutToNull", ChildCommand::shell("echo a; echo b >&2"),
         with([](ChildRunOptions& o) { o.child.stdout_mode = ChildStdio::null; }), 0, 0, false, "", "b\n"},
        // SIGPIPE is ignored here but back to its default in the child: `yes`
        // ends quietly instead of complaining about a broken pipe.
        {"SignalDispositionsAreReset", ChildCommand::shell("yes | head -c 2"), {}, 0, 0, false, "y\n", ""},
        {"ChildStopsReadingItsInput", {"head", {"-c", "1"}},
         with([](ChildRunOptions& o) { o.stdin_data = std::string(1 << 20, 'x'); }), 0, 0, false, "x", ""},
    };
}

class RunChild : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunChild, EndsAsExpected) {
    const RunCase& c = GetParam();
    auto r = run_to_end(run_child(c.command, c.options));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit.exit_code, c.exit_code);
    EXPECT_EQ(r->exit.term_signal, c.term_signal);
    EXPECT_EQ(r->exit.timed_out, c.timed_out);
    // This holds for the SIGKILL case too: an end forced by the time limit is told by timed_out,
    // not by killed.
    EXPECT_FALSE(r->exit.killed);
    EXPECT_EQ(r->stdout_text, c.stdout_text);
    EXPECT_EQ(r->stderr_text, c.stderr_text);
    EXPECT_FALSE(r->stdout_truncated);
    EXPECT_TRUE(reaped(r->pid)) << "the child was left unreaped";
}

INSTANTIATE_TEST_SUITE_P(Cases, RunChild, ::testing::ValuesIn(run_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct StartFailure {
    const char* name;
    ChildCommand command;
    ChildOptions options;
    std::string error;
};

class RunChildStartFailure : public ::testing::TestWithParam<StartFailure> {};

// The whole message is compared, so a change of wording in the spawning code has to be made in the
// table as well.
TEST_P(RunChildStartFailure, IsAClearError) {
    const StartFailure& c = GetParam();
    ChildRunOptions o;
    o.child = c.options;
    auto r = run_to_end(run_child(c.command, o));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
}

// A bare name that is not found gives "program not found", while a path gives "cannot start" with
// the system's reason. The last case shows that a bare name is looked up in the PATH set for the
// child: `true` exists, but not under /nonexistent.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunChildStartFailure,
    ::testing::Values(
        StartFailure{"MissingProgram", {"definitely-not-a-program-xyz", {}}, {},
                     "program not found: definitely-not-a-program-xyz"},
        StartFailure{"MissingPath", {"/nonexistent/prog", {}}, {}, "cannot start /nonexistent/prog: No such file or directory"},
        StartFailure{"NotExecutable", {"/etc/passwd", {}}, {}, "cannot start /etc/passwd: Permission denied"},
        StartFailure{"MissingWorkingDirectory", {"true", {}}, with<ChildOptions>([](ChildOptions& o) { o.cwd = "/nonexistent/dir"; }),
                     "working directory not found: /nonexistent/dir"},
        StartFailure{"EmptyProgram", {"", {}}, {}, "no program given"},
        StartFailure{"BadVariableName", {"true", {}}, with<ChildOptions>([](ChildOptions& o) { o.env = {{"A=B", "c"}}; }),
                     "invalid environment variable name: A=B"},
        StartFailure{"PathOfTheChildEnvironment", {"true", {}}, with<ChildOptions>([](ChildOptions& o) { o.env = {{"PATH", "/nonexistent"}}; }),
                     "program not found: true"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunChildOutput, SeveralMebibytesOnBothStreamsAtOnce) {
    // 8 << 20 is 8388608, the count written out in the script. Both streams fill at the same time,
    // so reading one to its end before the other would leave a writer blocked on a full pipe.
    const std::size_t size = 8u << 20;
    auto r = run_to_end(run_child(ChildCommand::shell("head -c 8388608 /dev/zero & head -c 8388608 /dev/zero >&2; wait")));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->exit.success());
    EXPECT_EQ(r->stdout_text.size(), size);
    EXPECT_EQ(r->stderr_text.size(), size);
}

TEST(RunChildOutput, InputIsFedWhileOutputIsRead) {
    std::string input;
    // Numbered lines make every stretch of the input different, so lost, repeated or swapped
    // blocks cannot go unnoticed. At over 6 MiB the input exceeds what the pipes hold: writing all
    // of it before reading would leave cat stuck on its output and the test stuck on cat's input.
    for (int i = 0; input.size() < (6u << 20); ++i) input += "line " + std::to_string(i) + "\n";
    ChildRunOptions o;
    o.stdin_data = input;
    auto r = run_to_end(run_child({"cat", {}}, o));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->exit.success());
    // A plain comparison keeps a failure from printing megabytes of text, as EXPECT_EQ would.
    EXPECT_TRUE(r->stdout_text == input) << "cat's output differs from its input";
}

TEST(RunChildOutput, CapsKeepTheStartAndLetTheChildFinish) {
    ChildRunOptions o;
    // Output past the cap still has to be read and dropped, or head would block on the full pipe
    // and the shell would never reach its echo. Of the seven bytes on stderr, "abc" is kept.
    o.max_stdout_bytes = 1000;
    o.max_stderr_bytes = 3;
    auto r = run_to_end(run_child(ChildCommand::shell("head -c 1000000 /dev/zero; echo abcdef >&2"), o));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->exit.success());
    EXPECT_EQ(r->stdout_text, std::string(1000, '\0'));
    EXPECT_TRUE(r->stdout_truncated);
    EXPECT_EQ(r->stderr_text, "abc");
    EXPECT_TRUE(r->stderr_truncated);
}

// The background sleep inherits both output pipes, so they reach no end of file for 600 seconds.
// The run has to return on the child's exit and still deliver what was written before it.
TEST(RunChildOutput, AGrandchildHoldingThePipesDoesNotHoldTheCaller) {
    auto r = run_to_end(run_child(ChildCommand::shell("sleep 600 & echo hi")));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->exit.success());
    EXPECT_EQ(r->stdout_text, "hi\n");
    // The shell is reaped, but its process group exists as long as sleep is in it, which is why
    // the negated pid below still finds a target.
    EXPECT_TRUE(reaped(r->pid));
    // The grandchild still runs in the child's process group; end it.
    EXPECT_EQ(::kill(-r->pid, SIGKILL), 0);
}

TEST(RunChildOutput, ManyChildrenAtOnceOnOneContext) {
    constexpr int kChildren = 32;
    boost::asio::io_context io;
    // Sized in full before any coroutine starts, because each one keeps a reference to its slot. A
    // slot still empty at the end means that its run never finished.
    std::vector<std::optional<corvane::Result<ChildRunOutput, std::string>>> results(kChildren);
    for (int i = 0; i < kChildren; ++i) {
        // The number and the slot are passed as arguments, not captured: a coroutine keeps its
        // parameters in its frame, while captures would go with the temporary lambda.
        boost::asio::co_spawn(
            io,
            [](int n, std::optional<corvane::Result<ChildRunOutput, std::string>>& slot) -> boost::asio::awaitable<void> {
                ChildRunOptions o;
                o.stdin_data = std::string(100000, static_cast<char>('a' + n % 26));
                // The argument after the script becomes $0. Child 7, for example, gets 100000
                // times 'h' on stdin, copies it to stdout, writes "7" to stderr and exits with 7 %
                // 5 = 2.
                ChildCommand command{"sh", {"-c", "cat; echo \"$0\" >&2; exit $(($0 % 5))", std::to_string(n)}};
                auto result = co_await run_child(std::move(command), std::move(o));
                slot.emplace(std::move(result));
                co_return;
            }(i, results[static_cast<std::size_t>(i)]),
            boost::asio::detached);
    }
    std::vector<std::thread> threads;
    // All the work is queued before the threads start, since run() returns as soon as there is
    // none. Once the threads are joined, the results can be read without locking.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kChildren; ++i) {
        auto& r = results[static_cast<std::size_t>(i)];
        ASSERT_TRUE(r && r->ok()) << i;
        EXPECT_EQ((*r)->stdout_text, std::string(100000, static_cast<char>('a' + i % 26))) << i;
        EXPECT_EQ((*r)->stderr_text, std::to_string(i) + "\n");
        EXPECT_EQ((*r)->exit.exit_code, i % 5);
        EXPECT_TRUE(reaped((*r)->pid)) << i;
    }
}

// Returns once `path` holds a line (the child has started and said so).
boost::asio::awaitable<void> file_written(std::string path) {
    for (;;) {
        std::ifstream in(path);
        std::string line;
        // The shell's redirection creates the file before echo writes to it, so an empty file does
        // not count yet.
        if (std::getline(in, line) && !line.empty()) co_return;
        co_await sleep_for(5ms);
    }
}

TEST(RunChildOutput, CancellingTheRunKillsAndReapsTheChild) {
    using namespace boost::asio::experimental::awaitable_operators;
    corvane::testkit::TempDir dir;
    const std::string pid_file = dir.file("pid");
    auto outcome = run_to_end([](std::string pid_file) -> boost::asio::awaitable<std::string> {
        // exec puts sleep in the shell's place under the same pid, so the pid in the file is that
        // of the process to be killed.
        ChildCommand command = ChildCommand::shell("echo $$ > '" + pid_file + "'; exec sleep 600");
        auto run = run_child(std::move(command));
        // Neither coroutine runs until the `||` below awaits them. The first to finish cancels the
        // other, and the result comes only after both have ended, so the cancelled run has done
        // its clean-up by then.
        auto started = file_written(pid_file);
        // The caller gives up (a time-out, a cancelled request) once the child runs.
        auto first = co_await (std::move(run) || std::move(started));
        // The index names the winner: 0 is the run, 1 the written file. The sleep lasts 600
        // seconds, so only the file should win.
        co_return first.index() == 0 ? "finished" : "gave up";
    }(pid_file));
    EXPECT_EQ(outcome, "gave up");
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(reaped(pid));
}

TEST(RunProcessOnChildren, AGrandchildHoldingThePipesDoesNotHoldTheCaller) {
    auto r = run_process("sh", {"-c", "sleep 600 & echo $!"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    // The output is the pid of the background sleep; stol stops at the newline. The kill below
    // ends that process, which would otherwise outlive the test.
    const pid_t grandchild = static_cast<pid_t>(std::stol(r->stdout_text));
    EXPECT_EQ(::kill(grandchild, SIGKILL), 0);
}

TEST(RunProcessOnChildren, DeathBySignalIsTheShellCode) {
    auto r = run_process("sh", {"-c", "kill -KILL $$"});
    ASSERT_TRUE(r.ok()) << r.error();
    // The result folds a death by signal into the exit code the way a shell does: SIGKILL is 9,
    // which gives 137.
    EXPECT_EQ(r->exit_code, 128 + SIGKILL);
}

}  // namespace
