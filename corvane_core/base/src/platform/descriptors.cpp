#include "corvane/platform/descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace corvane::platform {

namespace {

std::optional<std::uint64_t> finite(rlim_t value) {
    if (value == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// The most descriptors the system lets one process have.
std::optional<std::uint64_t> system_most_per_process() {
    std::ifstream in("/proc/sys/fs/nr_open");
    std::uint64_t most = 0;
    if (in >> most && most > 0) return most;
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> open_descriptor_limit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    return finite(limit.rlim_cur);
}

DescriptorLimits descriptor_limits() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
    return {finite(limit.rlim_cur), finite(limit.rlim_max)};
}

RaisedDescriptorLimit raise_descriptor_limit() {
    RaisedDescriptorLimit out;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        out.error = std::strerror(errno);
        return out;
    }
    out.now = {finite(limit.rlim_cur), finite(limit.rlim_max)};
    static const DescriptorLimits first = out.now;
    out.before = first;
    rlim_t target = limit.rlim_max;
    if (target == RLIM_INFINITY) {
        // An unlimited soft limit is refused: the system's most is the top.
        const auto most = system_most_per_process();
        if (!most) {
            out.error = "the system's limit per process is unknown";
            return out;
        }
        target = static_cast<rlim_t>(*most);
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= target) return out;
    struct rlimit raised = limit;
    raised.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        out.error = std::strerror(errno);
        return out;
    }
    out.now = descriptor_limits();
    return out;
}

std::optional<std::size_t> count_open_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return std::nullopt;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    // The directory's own descriptor was among them.
    return count > 0 ? count - 1 : 0;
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
