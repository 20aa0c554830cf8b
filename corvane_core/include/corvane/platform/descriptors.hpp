#pragma once
// How many file descriptors this process may hold open at once.
#include <cstdint>
#include <optional>

namespace corvane::platform {

// The soft limit on open descriptors; nothing when it cannot be read or there
// is none.
std::optional<std::uint64_t> open_descriptor_limit();

}  // namespace corvane::platform
