#pragma once
// Starting a child: descriptors, environment, PATH look-up and posix_spawn.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "corvane/platform/child_process.hpp"

namespace corvane::platform::child_detail {

// A descriptor we own.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        reset(std::exchange(o.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A started child: its pid, a pidfd for it and the parent ends of its pipes
// (-1 for streams that are not pipes), all close-on-exec and non-blocking.
struct Spawned {
    pid_t pid = -1;
    Fd pidfd;
    Fd stdin_fd, stdout_fd, stderr_fd;
    std::vector<Fd> extra_fds;
};

Result<Spawned, std::string> spawn_child(const ChildCommand& command, const ChildOptions& options);

}  // namespace corvane::platform::child_detail
