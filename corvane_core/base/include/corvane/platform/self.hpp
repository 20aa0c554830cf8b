#pragma once
// The running program itself: its process id and the path of its executable.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvane::platform {

// This process's id.
std::uint64_t current_process_id();

// The absolute path of the running program's executable; nothing when the
// system cannot tell it.
std::optional<std::filesystem::path> current_executable();

}  // namespace corvane::platform
