#include "corvane/platform/stack_guard.hpp"

#include <pthread.h>

namespace corvane::platform {

std::uintptr_t stack_limit_for_this_thread() {
    // The bounds of a thread's stack never change; look them up once per thread.
    thread_local std::uintptr_t limit = [] {
        pthread_attr_t attr;
        void* addr = nullptr;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &addr, &size);
            pthread_attr_destroy(&attr);
        }
        if (addr == nullptr || size == 0) {
            // Unknown bounds: assume 1 MiB below the current frame.
            auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
            return here - 1024 * 1024 + kStackMargin;
        }
        std::size_t margin = kStackMargin;
        if (size < 4 * kStackMargin) margin = size / 4;
        return reinterpret_cast<std::uintptr_t>(addr) + margin;
    }();
    return limit;
}

}  // namespace corvane::platform
