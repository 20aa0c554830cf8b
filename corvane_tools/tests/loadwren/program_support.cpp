/*
 * Runs the loadwren program for the tests, either to its end or in the background, and looks
 * through /proc for servers left running. A background run writes its two output streams to files
 * in its working directory, and the waiting methods poll those files or the process state until a
 * deadline. The process id is the state they share: it is positive only while there is a child
 * still to be reaped.
 */
#include "program_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "corvane/platform/process.hpp"

namespace loadwren::testkit {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ProgramRun run_loadwren(const fs::path& cwd, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env) {
    corvane::platform::ProcessOptions options;
    options.cwd = cwd;
    options.env = env;
    // Bounds a hung run, yet leaves room for the 30 seconds loadwren spends waiting for a server
    // that never answers.
    options.time_limit = std::chrono::seconds(100);
    auto r = corvane::platform::run_process(LOADWREN_BIN, args, options);
    // Without a result there is no exit code, so -1 is returned and the reason goes to `err`,
    // where a failing test prints it.
    if (!r) return ProgramRun{-1, "", r.error()};
    return ProgramRun{r->exit_code, r->stdout_text, r->stderr_text};
}

LoadwrenProcess::LoadwrenProcess(const fs::path& cwd, const std::vector<std::string>& args)
    : out_(cwd / "loadwren.stdout"), err_(cwd / "loadwren.stderr") {
    // argv points into these strings, so they must stay alive and unchanged until execv. Both
    // lists are built before the fork, which spares the child from allocating memory.
    std::vector<std::string> argv_text = {LOADWREN_BIN};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Changing directory in the child leaves the test's own directory alone. _exit ends the
        // child without running the exit handlers it inherited from the test program.
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

// Kills and reaps a child that is still running, so a test that stops early leaves no process or
// zombie. After wait_exit has reaped it, pid_ is -1 and nothing is signalled.
LoadwrenProcess::~LoadwrenProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void LoadwrenProcess::signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

bool LoadwrenProcess::wait_output(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole file is read again at each poll, so text that arrives in several writes is
        // still found. Standard error is not searched.
        if (slurp(out_).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int LoadwrenProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A child that was already reaped gives -1 at once, without waiting.
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Forgetting the id keeps later signals and the destructor from hitting another
            // process that has been given the same number.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

std::string LoadwrenProcess::out() const { return slurp(out_) + slurp(err_); }

std::vector<pid_t> servers_in(const fs::path& dir) {
    std::vector<pid_t> out;
    std::error_code ec;
    // The links in /proc hold resolved paths, so both sides must be free of symbolic links to
    // compare equal.
    const fs::path want_exe = fs::canonical(BRENLOW_BIN, ec);
    const fs::path want_cwd = fs::canonical(dir, ec);
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only the entries of /proc named by digits alone are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code e1, e2;
        const auto exe = fs::read_symlink(entry.path() / "exe", e1);
        const auto cwd = fs::read_symlink(entry.path() / "cwd", e2);
        // A process may end during the scan or belong to another user; its links then cannot be
        // read and it is skipped.
        if (!e1 && !e2 && exe == want_exe && cwd == want_cwd) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

bool no_server_in(const fs::path& dir, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (servers_in(dir).empty()) return true;
        // The deadline is checked after the look, so even a timeout of zero looks once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace loadwren::testkit
