#pragma once
// The running program itself: its process id, the path of its executable and
// the processor time it has used.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvane::platform {

// This process's id.
std::uint64_t current_process_id();

// The absolute path of the running program's executable; nothing when the
// system cannot tell it.
std::optional<std::filesystem::path> current_executable();

// The processor time this process has used so far, user and system time of
// all its threads together.
std::chrono::microseconds process_cpu_time();

}  // namespace corvane::platform
