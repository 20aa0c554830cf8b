/*
 * Compares the current frame address with a per-thread limit, which is computed on the first call
 * in a thread and then reused.
 */
#include "stack_guard.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "corvane/platform/stack_guard.hpp"

namespace corvane::jinja::detail {

namespace {

struct StackBounds {
    std::uintptr_t limit = 0;  // lowest address the recursion may reach
    bool known = false;
};

StackBounds current_bounds() {
    StackBounds b;
    const platform::StackBounds stack = platform::this_thread_stack();
    if (stack.size > 0) {
        // An 8 MiB stack keeps 2 MiB in reserve; for 256 KiB a quarter is too little, so 128 KiB
        // applies.
        const std::size_t reserve = std::max<std::size_t>(stack.size / 4, 128 * 1024);
        b.limit = stack.lowest + reserve;
        b.known = true;
    }
    return b;
}

}  // namespace

bool stack_has_room() {
    thread_local const StackBounds bounds = current_bounds();
    if (!bounds.known) return true;
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) > bounds.limit;
}

}  // namespace corvane::jinja::detail
