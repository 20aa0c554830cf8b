#pragma once
// Native stack checks: recursive steps (the script interpreters, the
// template engine, JSON nesting, script values) ask whether enough stack is
// left.
#include <cstddef>
#include <cstdint>

namespace corvane::platform {

// The current thread's stack: its lowest address and its size; a size of 0
// when the bounds cannot be learned. Looked up once per thread.
struct StackBounds {
    std::uintptr_t lowest = 0;
    std::size_t size = 0;
};
StackBounds this_thread_stack();

// Bytes of stack kept free below every recursive step.
inline constexpr std::size_t kStackMargin = 256 * 1024;

// The lowest address the current thread's stack may grow to, plus the margin.
std::uintptr_t stack_limit_for_this_thread();

inline bool stack_exhausted(std::uintptr_t limit) {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < limit;
}

}  // namespace corvane::platform
