#pragma once
// Tests that need a second process (a crash, a file lock held elsewhere) run
// this test binary again as a child: the child runs one registered mode and
// talks to the parent through lines on its standard output.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace corvane::testkit {

using ChildMode = std::function<void(const std::string& arg)>;

// Registers a mode under `name` (at static-initialisation time).
bool register_child_mode(const std::string& name, ChildMode mode);

// In the child: writes "CHILD:<line>" to standard output and flushes it.
void child_say(const std::string& line);

class ChildProcess {
public:
    // Starts this binary running `mode` with `arg`.
    static ChildProcess spawn(const std::string& mode, const std::string& arg);
    ~ChildProcess();
    ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_), out_(o.out_), buffer_(std::move(o.buffer_)) {
        o.pid_ = -1;
        o.out_ = -1;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line the child said (without "CHILD:"); nothing once it is gone.
    std::optional<std::string> next_line();
    // SIGKILL, then waits for it.
    void kill_hard();

private:
    ChildProcess(pid_t pid, int out) : pid_(pid), out_(out) {}
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace corvane::testkit
