/*
 * Starts, probes and stops server processes for tests, and reserves loopback ports for them.
 * spawn_daemon makes the child the leader of a new process group, which is what lets end_group
 * reach its descendants through the negated pid. start_watchdog builds on spawn_daemon with a
 * shell that blocks on a pipe held open by this process. A pid or descriptor of -1 means there is
 * nothing to stop.
 */
#include "support/daemon.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/loopback_socket.hpp"
#include "support/readable_by.hpp"

extern char** environ;

namespace corvane::testkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
    // The temporary stream is closed at the end of this statement, so the contents are in place
    // before the permissions change, even to read-only ones.
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

std::uint16_t unused_port() {
    boost::asio::io_context io;
    // Port 0 lets the system choose. The acceptor closes on return, and the port is then free for
    // others too.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// Bound without SO_REUSEPORT, the port is one no socket holds; allowed to be
// shared only after that, it is bound again by a listener that shares ports
// and by no other socket. It never listens, so no connection comes to it.
HeldPort::HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback_address(0);
    socklen_t len = sizeof addr;
    const int one = 1;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
        // Taken before close, which may change errno.
        const std::string why = std::strerror(errno);
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("cannot hold a port on 127.0.0.1: " + why);
    }
    port_ = ntohs(addr.sin_port);
}

HeldPort::~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
}

HeldPort::HeldPort(HeldPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(std::exchange(other.port_, 0)) {}

HeldPort& HeldPort::operator=(HeldPort&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        port_ = std::exchange(other.port_, 0);
    }
    return *this;
}

bool accepts(std::uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

std::string greeting(std::uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return {};
    // One deadline covers the whole line, so a server that sends a byte now and then cannot
    // stretch the wait. What came before the deadline or a disconnect is still returned.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::string line;
    char c = 0;
    while (line.size() < 4096 && readable_by(socket.native_handle(), deadline) &&
           socket.read_some(boost::asio::buffer(&c, 1), ec) == 1 && !ec) {
        if (c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

pid_t spawn_daemon(const std::vector<std::string>& argv, const fs::path& log, int input,
                   const std::vector<std::string>* env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Has to follow the open of descriptor 1: both outputs then share one open file and append to
    // the log in turn.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    // The pointers refer to the caller's strings, which outlive the spawn call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    if (env) {
        for (const auto& v : *env) vars.push_back(const_cast<char*>(v.c_str()));
        vars.push_back(nullptr);
    }
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be the program's path.
    if (::posix_spawn(&pid, args[0], &actions, &attr, args.data(), env ? vars.data() : environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

void end_group(pid_t pid, pid_t also, int signal) {
    // A zero or negative pid must not get further: kill with -0 would signal the caller's own
    // group.
    if (pid <= 0) return;
    if (also > 0) ::kill(also, signal);
    ::kill(-pid, signal);
    // 200 rounds of 50 ms make the ten seconds. The wait is for the group's leader, which is also
    // reaped here.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(50ms);
    }
    if (also > 0) ::kill(also, SIGKILL);
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool running(pid_t& pid) {
    if (pid <= 0) return false;
    if (::waitpid(pid, nullptr, WNOHANG) != pid) return true;
    // Once reaped, the number may be given to another process, so it is cleared to keep later
    // calls from signalling it.
    pid = -1;
    return false;
}

bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // A last look after the deadline, so the check runs at least once even with no patience at
    // all.
    return check();
}

Watchdog start_watchdog(const std::string& script, const std::vector<std::string>& args, const fs::path& log) {
    Watchdog w;
    int fds[2];
    // Close-on-exec keeps the write end out of spawned children. A copy there would hold the pipe
    // open after this process is gone, and the script would not start.
    if (::pipe2(fds, O_CLOEXEC) != 0) return w;
    // When this process ends, the system closes the write end and read returns at end of file; the
    // semicolon runs the script whatever read reports. The final "sh" fills $0, so args begin at
    // $1.
    std::vector<std::string> argv{"/bin/sh", "-c", "read _; " + script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    w.pid = spawn_daemon(argv, log, fds[0]);
    ::close(fds[0]);
    w.pipe = fds[1];
    return w;
}

void stop_watchdog(Watchdog& w) {
    // The shell is killed and reaped before the pipe is closed. The other way round, it would see
    // the end of file and run the script.
    if (w.pid > 0) {
        ::kill(w.pid, SIGKILL);
        ::waitpid(w.pid, nullptr, 0);
        w.pid = -1;
    }
    if (w.pipe >= 0) {
        ::close(w.pipe);
        w.pipe = -1;
    }
}

}  // namespace corvane::testkit
