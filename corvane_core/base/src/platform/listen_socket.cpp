/*
 * Asks the kernel to report a connection only once data has arrived, and returns false where
 * TCP_DEFER_ACCEPT is not defined.
 */
#include "corvane/platform/listen_socket.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace corvane::platform {

bool report_connections_with_data(int fd, std::chrono::seconds wait) {
#ifdef TCP_DEFER_ACCEPT
    // The option takes an int: 0 becomes 1, 7200 becomes 3600.
    const int seconds = static_cast<int>(std::clamp<std::chrono::seconds::rep>(wait.count(), 1, 3600));
    return ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) == 0;
#else
    (void)fd;
    (void)wait;
    return false;
#endif
}

}  // namespace corvane::platform
