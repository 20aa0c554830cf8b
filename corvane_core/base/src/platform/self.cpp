#include "corvane/platform/self.hpp"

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

}  // namespace corvane::platform
