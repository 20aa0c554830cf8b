#include "corvane/platform/self.hpp"

#include <time.h>
#include <unistd.h>

#include <system_error>

namespace corvane::platform {

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::optional<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

std::chrono::microseconds process_cpu_time() {
    // The process's CPU clock: the threads' times summed as getrusage()
    // does, without the rest of what it gathers.
    timespec t{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return {};
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::seconds(t.tv_sec) +
                                                                 std::chrono::nanoseconds(t.tv_nsec));
}

}  // namespace corvane::platform
