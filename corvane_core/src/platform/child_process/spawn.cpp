#include "platform/child_process/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

extern char** environ;

namespace corvane::platform::child_detail {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Result<std::vector<std::string>, std::string> child_environment(const ChildOptions& options) {
    std::vector<std::string> out;
    if (!options.clean_env)
        for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    for (const auto& [name, value] : options.env) {
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value))
            return Err{"invalid environment variable name: " + name};
        std::string entry = name + "=" + value;
        auto same = std::find_if(out.begin(), out.end(), [&](const std::string& e) {
            return e.size() > name.size() && e.compare(0, name.size() + 1, entry, 0, name.size() + 1) == 0;
        });
        if (same != out.end()) *same = std::move(entry);
        else out.push_back(std::move(entry));
    }
    return out;
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<std::string, std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
    if (program.empty()) return Err{std::string("no program given")};
    if (has_nul(program)) return Err{"invalid program name: " + program};
    if (program.find('/') != std::string::npos) return program;
    std::string search;
    auto own = std::find_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("PATH=", 0) == 0; });
    if (own != env.end()) search = own->substr(5);
    else if (const char* p = std::getenv("PATH")) search = p;
    else search = "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(search.find(':', start), search.size());
        std::string dir = search.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (is_executable_file(candidate)) return candidate;
        if (end == search.size()) break;
        start = end + 1;
    }
    return Err{"program not found: " + program};
}

// Our own writes to a pipe whose reader has gone must fail with EPIPE rather
// than end the process.
void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Moves `fd` to a number of at least `floor`, so that placing descriptors in
// the child (dup2 onto 0, 1, 2, 3…) cannot overwrite one not yet placed.
bool lift(Fd& fd, int floor) {
    if (fd.get() >= floor) return true;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, floor);
    if (moved < 0) return false;
    fd.reset(moved);
    return true;
}

void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

class Plumbing {
public:
    Plumbing(SpawnSetup& setup, int floor) : setup_(setup), floor_(floor) {}

    // Arranges descriptor `target` of the child; `parent_end` receives our end of a pipe.
    Result<void, std::string> place(int target, ChildStdio mode, bool child_reads, Fd& parent_end) {
        if (mode == ChildStdio::inherit) return {};
        if (mode == ChildStdio::null) {
            posix_spawn_file_actions_addopen(&setup_.actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY,
                                             0);
            return {};
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return Err{"cannot create a pipe: " + reason(errno)};
        Fd read_end(fds[0]), write_end(fds[1]);
        Fd& child_end = child_reads ? read_end : write_end;
        if (!lift(child_end, floor_)) return Err{"cannot create a pipe: " + reason(errno)};
        posix_spawn_file_actions_adddup2(&setup_.actions, child_end.get(), target);
        parent_end = std::move(child_reads ? write_end : read_end);
        set_nonblocking(parent_end.get());
        child_ends_.push_back(std::move(child_end));
        return {};
    }

    // The child's ends, closed in the parent once the child has started.
    void close_child_ends() { child_ends_.clear(); }

private:
    SpawnSetup& setup_;
    int floor_;
    std::vector<Fd> child_ends_;
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Result<Spawned, std::string> spawn_child(const ChildCommand& command, const ChildOptions& options) {
    for (const auto& a : command.args)
        if (has_nul(a)) return Err{"argument holds a NUL byte: " + command.program};
    std::set<int> extra_targets;
    for (const auto& e : options.extra_pipes)
        if (e.child_fd < 3 || !extra_targets.insert(e.child_fd).second)
            return Err{"invalid extra descriptor number: " + std::to_string(e.child_fd)};
    std::string cwd;
    if (options.cwd) {
        cwd = options.cwd->string();
        struct stat st {};
        if (::stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Err{"working directory not found: " + cwd};
    }
    auto env = child_environment(options);
    if (!env.ok()) return Err{env.error()};
    auto path = resolve_program(command.program, *env);
    if (!path.ok()) return Err{path.error()};
    ignore_sigpipe();

    const int top = extra_targets.empty() ? 2 : *extra_targets.rbegin();
    SpawnSetup setup;
    Plumbing plumbing(setup, top + 1);
    Spawned child;
    if (auto r = plumbing.place(0, options.stdin_mode, true, child.stdin_fd); !r.ok()) return Err{r.error()};
    if (auto r = plumbing.place(1, options.stdout_mode, false, child.stdout_fd); !r.ok()) return Err{r.error()};
    if (options.stderr_to_stdout) {
        posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
    } else if (auto r = plumbing.place(2, options.stderr_mode, false, child.stderr_fd); !r.ok()) {
        return Err{r.error()};
    }
    child.extra_fds.resize(options.extra_pipes.size());
    for (std::size_t i = 0; i < options.extra_pipes.size(); ++i) {
        const auto& e = options.extra_pipes[i];
        if (auto r = plumbing.place(e.child_fd, ChildStdio::pipe, !e.child_writes, child.extra_fds[i]); !r.ok())
            return Err{r.error()};
    }
    // Nothing else of ours reaches the child, close-on-exec or not.
    for (int fd = 3; fd < top; ++fd)
        if (!extra_targets.count(fd)) posix_spawn_file_actions_addclose(&setup.actions, fd);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, top + 1);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str());

    // Its own process group; default dispositions (SIGPIPE included) and no blocked signals.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);

    std::vector<std::string> argv_text{command.program};
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    auto argv = pointers(argv_text);
    auto envp = pointers(*env);
    // glibc's posix_spawn waits until the exec has happened and reports its failure.
    const int rc = ::posix_spawn(&child.pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    plumbing.close_child_ends();
    if (rc != 0) return Err{"cannot start " + command.program + ": " + reason(rc)};

    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
    if (pidfd < 0) {
        const int err = errno;
        ::kill(-child.pid, SIGKILL);
        while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return Err{"cannot watch the child process: pidfd_open: " + reason(err)};
    }
    child.pidfd.reset(pidfd);
    return child;
}

}  // namespace corvane::platform::child_detail
