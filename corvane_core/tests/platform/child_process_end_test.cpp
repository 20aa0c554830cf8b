// Every child ends with the process: end_children ends the whole group of
// each child still running (SIGKILL for one that ignores SIGTERM), and once
// children are refused none starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "corvane/platform/child_process.hpp"
#include "support/temp_dir.hpp"

using namespace corvane::platform;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// Gone, or a zombie nobody has reaped yet: it runs no more.
bool ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

template <class Done>
bool eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST(ChildEnd, EveryChildEndsWithWhatItStarted) {
    struct Case {
        const char* name;
        const char* script;  // starts a grandchild, writes its pid to the file $1
        int term_signal;
    };
    const Case cases[] = {
        {"ends on SIGTERM", "sleep 600 & echo $! > \"$1\"; wait", SIGTERM},
        {"ignores SIGTERM", "trap '' TERM; sleep 600 & echo $! > \"$1\"; wait; wait", SIGKILL},
    };
    for (const auto& c : cases) {
        corvane::testkit::TempDir dir;
        const auto marker = dir.path() / "grandchild";
        asio::io_context io;
        auto work = asio::make_work_guard(io);
        std::thread runner([&] { io.run(); });
        ChildOptions options;
        options.stdout_mode = ChildStdio::null;
        ChildCommand command{"/bin/sh", {"-c", c.script, "sh", marker.string()}};
        auto child = ChildProcess::spawn(io.get_executor(), command, options);
        ASSERT_TRUE(child.ok()) << child.error();
        std::optional<pid_t> grandchild;
        ASSERT_TRUE(eventually([&] {
            std::ifstream in(marker);
            pid_t pid = 0;
            if (in >> pid && pid > 0) grandchild = pid;
            return grandchild.has_value();
        })) << c.name;
        EXPECT_EQ(running_children(), 1u) << c.name;

        EXPECT_EQ(end_children(300ms), 1u) << c.name;
        EXPECT_EQ(running_children(), 0u) << c.name;
        const auto exit = child->exit_status();
        ASSERT_TRUE(exit) << c.name;
        EXPECT_EQ(exit->term_signal, c.term_signal) << c.name;
        EXPECT_TRUE(eventually([&] { return ended(*grandchild); })) << c.name;
        EXPECT_EQ(end_children(300ms), 0u) << c.name;  // nothing left to end

        work.reset();
        io.stop();
        runner.join();
    }
}

// In a process of its own: refusing children is for good.
TEST(ChildEndDeathTest, NoChildStartsOnceChildrenAreRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            refuse_children();
            asio::io_context io;
            auto r = ChildProcess::spawn(io.get_executor(), ChildCommand{"true", {}});
            const bool refused = !r.ok() && r.error() == "no child is started: the process is stopping";
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
