#include "corvane/platform/descriptor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {

DescriptorReadiness descriptor_readiness(int fd) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) return {};
    const bool failed = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    return {failed || (p.revents & POLLIN) != 0, failed || (p.revents & POLLOUT) != 0};
}

std::optional<int> duplicate_descriptor(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    return copy;
}

std::optional<DescriptorIdentity> descriptor_identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return DescriptorIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void close_descriptor(int fd) { ::close(fd); }

}  // namespace corvane::platform
