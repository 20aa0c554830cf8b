#include "corvane/platform/descriptors.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::platform {

std::optional<std::uint64_t> open_descriptor_limit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

SpareDescriptor::SpareDescriptor() { retake(); }

SpareDescriptor::~SpareDescriptor() { release(); }

bool SpareDescriptor::release() {
    if (fd_ < 0) return false;
    ::close(fd_);
    fd_ = -1;
    return true;
}

bool SpareDescriptor::retake() {
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

bool out_of_descriptors(int error_number) { return error_number == EMFILE || error_number == ENFILE; }

}  // namespace corvane::platform
