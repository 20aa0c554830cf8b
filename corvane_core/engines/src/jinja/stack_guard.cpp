#include "stack_guard.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace corvane::jinja::detail {

namespace {

struct StackBounds {
    std::uintptr_t limit = 0;  // lowest address the recursion may reach
    bool known = false;
};

StackBounds current_bounds() {
    StackBounds b;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size > 0) {
        const std::size_t reserve = std::max<std::size_t>(size / 4, 128 * 1024);
        b.limit = reinterpret_cast<std::uintptr_t>(addr) + reserve;
        b.known = true;
    }
    pthread_attr_destroy(&attr);
    return b;
}

}  // namespace

bool stack_has_room() {
    thread_local const StackBounds bounds = current_bounds();
    if (!bounds.known) return true;
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) > bounds.limit;
}

}  // namespace corvane::jinja::detail
