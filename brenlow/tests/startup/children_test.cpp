// The real server's children end with it. Its configuration comes from a
// git repository whose `git fetch` hangs (a fake git first on PATH, which
// also leaves a program of its own running): SIGTERM ends the server, the
// hanging git and what it started.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <thread>

#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

// Stands in for git: a clone makes a checkout with one agent, rev-parse
// names a commit, and fetch writes its process id and that of a program it
// starts, then waits for that program forever.
constexpr const char* kFakeGit = R"(#!/bin/sh
for last; do :; done
case " $* " in
  *" clone "*)
    mkdir -p "$last/.git" "$last/agents/helper"
    printf 'name: helper\ninstructions: Help.\n' > "$last/agents/helper/agent.yaml"
    ;;
  *" rev-parse "*) echo 0123456789abcdef0123456789abcdef01234567 ;;
  *" fetch "*)
    sleep 3600 &
    echo $! > "$MARKS/helper.pid"
    echo $$ > "$MARKS/git.pid"
    wait
    ;;
esac
exit 0
)";

std::optional<pid_t> pid_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    return std::nullopt;
}

// Gone, or a zombie its new parent has not reaped yet: it runs no more.
bool ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

template <class Done>
bool eventually(Done done, std::chrono::seconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

using Children = ServerFixture;

}  // namespace

TEST_F(Children, StoppingEndsAHangingGitFetchAndWhatItStarted) {
    const auto bin = dir.path() / "bin";
    const auto marks = dir.path() / "marks";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(marks);
    std::ofstream(bin / "git") << kFakeGit;
    ::chmod((bin / "git").c_str(), 0755);
    env["PATH"] = bin.string() + ":/usr/bin:/bin";
    env["MARKS"] = marks.string();
    env["CORVANE_CONFIG_REPO"] = "https://git.invalid/config.git";
    env["CORVANE_CONFIG_REF"] = "HEAD";  // the clone alone at start; the poll's fetch hangs
    env["CORVANE_CONFIG_POLL"] = "1";
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    std::optional<pid_t> git, helper;
    ASSERT_TRUE(eventually(
        [&] {
            git = pid_in(marks / "git.pid");
            helper = pid_in(marks / "helper.pid");
            return git && helper;
        },
        60s))
        << "the poll never fetched: " << server->stdout_text() << server->stderr_text();

    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stdout_text() << server->stderr_text();
    EXPECT_TRUE(eventually([&] { return ended(*git); }, 10s)) << "git " << *git << " still runs";
    EXPECT_TRUE(eventually([&] { return ended(*helper); }, 10s)) << "its program " << *helper << " still runs";
    // Whatever the outcome, nothing of the test is left behind.
    for (const pid_t pid : {*git, *helper})
        if (!ended(pid)) ::kill(pid, SIGKILL);
}
