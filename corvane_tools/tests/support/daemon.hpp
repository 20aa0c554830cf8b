#pragma once
// Running real servers for tests: started in a process group of their own
// with output to a log file, watched, and stopped (the whole group) when
// the test is done; a watchdog stops them should the test process die
// first.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvane::testkit {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text,
                std::filesystem::perms perms = std::filesystem::perms(0644));

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t unused_port();
// A TCP port on 127.0.0.1 held for a server that binds its listeners with
// SO_REUSEPORT (postfix's master does). Such a server binds a port another
// server of the same user listens on without an error, and the system then
// shares the connections out between the two: a port merely free a moment
// ago may so be two tests' at once. While this is held, no other socket is
// given the port, and only a server that shares ports can bind it.
class HeldPort {
public:
    HeldPort();  // throws std::runtime_error when no port can be held
    ~HeldPort();
    HeldPort(HeldPort&& other) noexcept;
    HeldPort& operator=(HeldPort&& other) noexcept;
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Whether something accepts connections on 127.0.0.1:port.
bool accepts(std::uint16_t port);
// The first line a server on 127.0.0.1:port sends (its greeting), without
// the line break; empty when none comes within a few seconds. A fixture
// compares it with what its own server says, so that a port another test's
// server took in the meantime is not mistaken for its own.
std::string greeting(std::uint16_t port);

// Starts `argv` in a process group of its own, output to `log`, input from
// `input` (a descriptor) or else nothing; -1 when it cannot start. With
// `env`, the child gets exactly those variables.
pid_t spawn_daemon(const std::vector<std::string>& argv, const std::filesystem::path& log, int input = -1,
                   const std::vector<std::string>* env = nullptr);
// `signal` (SIGTERM) to the group (and to `also`), SIGKILL when it has not
// ended within ten seconds.
void end_group(pid_t pid, pid_t also = -1, int signal = 15);
// True while `pid` (a child of this process) has not ended; reaps it when it has.
bool running(pid_t& pid);
// Polls `check` until it holds or a minute passed; whether it holds.
bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds patience = std::chrono::seconds(60));

// Runs `script` (sh) once this process is gone, whether it ended normally
// or not; the returned descriptor belongs to the watch: closing it (with
// stop_watchdog) calls the watch off without running the script.
struct Watchdog {
    pid_t pid = -1;
    int pipe = -1;
};
Watchdog start_watchdog(const std::string& script, const std::vector<std::string>& args, const std::filesystem::path& log);
void stop_watchdog(Watchdog& watchdog);

}  // namespace corvane::testkit
