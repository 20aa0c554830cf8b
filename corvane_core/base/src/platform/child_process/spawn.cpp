#include "platform/child_process/spawn.hpp"

#include "platform/child_process/live_children.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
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

// One step of arranging the child's descriptors and directory, in order.
struct Action {
    enum class Kind : std::uint8_t { Dup2, OpenNull, Close, CloseFrom, Chdir } kind;
    int fd = -1;      // the source of Dup2; the descriptor of Close and CloseFrom
    int target = -1;  // the descriptor Dup2 and OpenNull place
    int flags = 0;    // OpenNull's open flags
};

class Plumbing {
public:
    explicit Plumbing(int floor) : floor_(floor) {}

    // Arranges descriptor `target` of the child; `parent_end` receives our end of a pipe.
    Result<void, std::string> place(int target, ChildStdio mode, bool child_reads, Fd& parent_end) {
        if (mode == ChildStdio::inherit) return {};
        if (mode == ChildStdio::null) {
            actions_.push_back({Action::Kind::OpenNull, -1, target, child_reads ? O_RDONLY : O_WRONLY});
            return {};
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return Err{"cannot create a pipe: " + reason(errno)};
        Fd read_end(fds[0]), write_end(fds[1]);
        Fd& child_end = child_reads ? read_end : write_end;
        if (!lift(child_end, floor_)) return Err{"cannot create a pipe: " + reason(errno)};
        actions_.push_back({Action::Kind::Dup2, child_end.get(), target, 0});
        parent_end = std::move(child_reads ? write_end : read_end);
        set_nonblocking(parent_end.get());
        child_ends_.push_back(std::move(child_end));
        return {};
    }
    void dup2(int from, int to) { actions_.push_back({Action::Kind::Dup2, from, to, 0}); }
    void close(int fd) { actions_.push_back({Action::Kind::Close, fd, -1, 0}); }
    void close_from(int fd) { actions_.push_back({Action::Kind::CloseFrom, fd, -1, 0}); }
    void chdir() { actions_.push_back({Action::Kind::Chdir, -1, -1, 0}); }

    const std::vector<Action>& actions() const { return actions_; }
    // The child's ends, closed in the parent once the child has started.
    void close_child_ends() { child_ends_.clear(); }

private:
    int floor_;
    std::vector<Action> actions_;
    std::vector<Fd> child_ends_;
};

// What the child runs and with what, ready before it is started.
struct Launch {
    const std::string& path;
    const std::string& cwd;
    const std::vector<Action>& actions;
    char* const* argv;
    char* const* envp;
    std::optional<int> parent_death_signal;
};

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

// glibc's posix_spawn waits until the exec has happened and reports its
// failure. Returns 0 or the error number.
int launch_with_posix_spawn(const Launch& l, pid_t& pid) {
    SpawnSetup setup;
    for (const auto& a : l.actions) {
        switch (a.kind) {
            case Action::Kind::Dup2: posix_spawn_file_actions_adddup2(&setup.actions, a.fd, a.target); break;
            case Action::Kind::OpenNull:
                posix_spawn_file_actions_addopen(&setup.actions, a.target, "/dev/null", a.flags, 0);
                break;
            case Action::Kind::Close: posix_spawn_file_actions_addclose(&setup.actions, a.fd); break;
            case Action::Kind::CloseFrom: posix_spawn_file_actions_addclosefrom_np(&setup.actions, a.fd); break;
            case Action::Kind::Chdir: posix_spawn_file_actions_addchdir_np(&setup.actions, l.cwd.c_str()); break;
        }
    }
    // Its own process group; default dispositions (SIGPIPE included) and no blocked signals.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    return ::posix_spawn(&pid, l.path.c_str(), &setup.actions, &setup.attr, l.argv, l.envp);
}

// In the forked child: only system calls until the exec. Reports a failure's
// error number on `report` and ends.
[[noreturn]] void child_after_fork(const Launch& l, pid_t parent, int report) {
    int err = 0;
    for (const auto& a : l.actions) {
        switch (a.kind) {
            case Action::Kind::Dup2:
                if (::dup2(a.fd, a.target) < 0) err = errno;
                break;
            case Action::Kind::OpenNull: {
                const int fd = ::open("/dev/null", a.flags);
                if (fd < 0) {
                    err = errno;
                } else if (fd != a.target) {
                    if (::dup2(fd, a.target) < 0) err = errno;
                    ::close(fd);
                }
                break;
            }
            case Action::Kind::Close: ::close(a.fd); break;
            case Action::Kind::CloseFrom:
                // All but the report pipe, which closes itself at the exec.
                if (a.fd < report) ::syscall(SYS_close_range, static_cast<unsigned>(a.fd), unsigned(report - 1), 0u);
                ::syscall(SYS_close_range, static_cast<unsigned>(std::max(a.fd, report + 1)), ~0u, 0u);
                break;
            case Action::Kind::Chdir:
                if (::chdir(l.cwd.c_str()) != 0) err = errno;
                break;
        }
        if (err) break;
    }
    if (!err && ::setpgid(0, 0) != 0) err = errno;
    if (!err) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::prctl(PR_SET_PDEATHSIG, *l.parent_death_signal) != 0) err = errno;
    }
    // The parent may have gone before the signal was asked for.
    if (!err && ::getppid() != parent) ::_exit(127);
    if (!err) {
        ::execve(l.path.c_str(), l.argv, l.envp);
        err = errno;
    }
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
}

// fork and exec, for what posix_spawn cannot ask of the child (a signal on
// the parent's death). The report pipe is close-on-exec: it ends empty when
// the exec happened and holds the error number otherwise. Returns 0 or the
// error number.
int launch_with_fork(const Launch& l, int report_floor, pid_t& pid) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    Fd read_end(fds[0]), write_end(fds[1]);
    // Above every descriptor the child places or keeps, so none of the
    // actions can touch it.
    if (!lift(write_end, report_floor)) return errno;
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid < 0) return errno;
    if (pid == 0) child_after_fork(l, parent, write_end.get());
    write_end.reset();
    int err = 0;
    ssize_t n;
    while ((n = ::read(read_end.get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return 0;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err ? err : EIO;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Result<Spawned, std::string> spawn_child(const ChildCommand& command, const ChildOptions& options) {
    if (!children_allowed()) return Err{std::string("no child is started: the process is stopping")};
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
    Plumbing plumbing(top + 1);
    Spawned child;
    if (auto r = plumbing.place(0, options.stdin_mode, true, child.stdin_fd); !r.ok()) return Err{r.error()};
    if (auto r = plumbing.place(1, options.stdout_mode, false, child.stdout_fd); !r.ok()) return Err{r.error()};
    if (options.stderr_to_stdout) {
        plumbing.dup2(1, 2);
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
        if (!extra_targets.count(fd)) plumbing.close(fd);
    plumbing.close_from(top + 1);
    if (options.cwd) plumbing.chdir();

    std::vector<std::string> argv_text{command.program};
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    auto argv = pointers(argv_text);
    auto envp = pointers(*env);
    const Launch launch{*path, cwd, plumbing.actions(), argv.data(), envp.data(), options.parent_death_signal};
    int highest = top;
    for (const auto& a : plumbing.actions()) highest = std::max(highest, a.fd);
    const int rc = options.parent_death_signal ? launch_with_fork(launch, highest + 1, child.pid)
                                               : launch_with_posix_spawn(launch, child.pid);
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
