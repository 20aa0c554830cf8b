/*
 * Runs this test binary a second time as a helper process and reads what it says through a pipe.
 * The parent passes the mode and its argument in environment variables and a filter that selects
 * only ChildProcessEntry.Run, which looks the mode up and runs it. Lines marked CHILD: carry the
 * messages, and other output, such as that of the test framework, is skipped.
 */
#include "child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

extern char** environ;

namespace corvane::testkit {
namespace {

constexpr const char* kModeVar = "CORVANE_TEST_CHILD_MODE";
constexpr const char* kArgVar = "CORVANE_TEST_CHILD_ARG";

// A static inside the function is built on first use, so modes can be registered during static
// initialisation, whatever order the source files start in.
std::map<std::string, ChildMode>& modes() {
    static std::map<std::string, ChildMode> m;
    return m;
}

}  // namespace

bool register_child_mode(const std::string& name, ChildMode mode) {
    modes()[name] = std::move(mode);
    return true;
}

void child_say(const std::string& line) {
    std::fprintf(stdout, "CHILD:%s\n", line.c_str());
    std::fflush(stdout);
}

ChildProcess ChildProcess::spawn(const std::string& mode, const std::string& arg) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: the write end is copied to standard output first, and only then are both
    // original pipe ends closed in the child.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);

    // The two variables go before the inherited ones, so a lookup that takes the first match finds
    // them even if the parent has its own.
    std::vector<std::string> env_text = {std::string(kModeVar) + "=" + mode, std::string(kArgVar) + "=" + arg};
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    // The pointers lead into env_text, so they are collected only once it is complete. Growing it
    // afterwards could move the strings.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=ChildProcessEntry.Run";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) std::abort();
    return ChildProcess(pid, fds[0]);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) kill_hard();
    if (out_ >= 0) ::close(out_);
}

std::optional<std::string> ChildProcess::next_line() {
    for (;;) {
        std::size_t nl;
        while ((nl = buffer_.find('\n')) != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            // The line is taken out of the buffer whether or not it is a message, and whatever
            // follows it stays for the next call.
            buffer_.erase(0, nl + 1);
            if (line.rfind("CHILD:", 0) == 0) return line.substr(6);
        }
        char chunk[4096];
        ssize_t n = ::read(out_, chunk, sizeof chunk);
        // End of output and a read error both end the search, and an unfinished last line is
        // dropped.
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void ChildProcess::kill_hard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Clearing the pid makes a second call, or the destructor, do nothing.
    pid_ = -1;
}

}  // namespace corvane::testkit

// The child's side: runs the mode named in the environment, then ends the
// process at once (no test output, no exit-time checks of a half-used process).
TEST(ChildProcessEntry, Run) {
    const char* mode = std::getenv("CORVANE_TEST_CHILD_MODE");
    if (!mode) GTEST_SKIP() << "only runs as a child of another test";
    const char* arg = std::getenv("CORVANE_TEST_CHILD_ARG");
    auto& m = corvane::testkit::modes();
    auto it = m.find(mode);
    if (it == m.end()) {
        corvane::testkit::child_say("unknown mode");
        std::_Exit(2);
    }
    it->second(arg ? arg : "");
    std::_Exit(0);
}
