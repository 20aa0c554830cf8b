#pragma once
// Waiting on a blocking socket for at most a while. A receive timeout
// (SO_RCVTIMEO) does not bound Asio's blocking reads: when the receive
// meets it, Asio polls the socket again without a limit.
#include <poll.h>

#include <cerrno>

#include <chrono>

namespace corvane::testkit {

// Whether `fd` has something to read, its end or an error before `deadline`.
inline bool readable_by(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;  // the deadline, or a socket poll cannot wait on
    }
}

}  // namespace corvane::testkit
