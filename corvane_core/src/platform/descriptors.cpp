#include "corvane/platform/descriptors.hpp"

#include <sys/resource.h>

namespace corvane::platform {

std::optional<std::uint64_t> open_descriptor_limit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace corvane::platform
