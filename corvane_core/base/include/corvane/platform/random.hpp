#pragma once
// Operating-system randomness.
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::platform {

// Fills `out` from the kernel's random source. Aborts the program when the
// source is unusable: every identifier in the system depends on it.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace corvane::platform
