/*
 * Works out where the calling thread's stack lies, through its pthread attributes, and from that
 * the lowest address the stack should grow down to. Each of the two results is computed on a
 * thread's first call and then kept in a thread-local. A size of zero marks bounds that could not
 * be read.
 */
#include "corvane/platform/stack_guard.hpp"

#include <pthread.h>

namespace corvane::platform {

StackBounds this_thread_stack() {
    // The bounds of a thread's stack never change.
    thread_local const StackBounds bounds = [] {
        StackBounds b;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
        void* addr = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr && size > 0)
            b = {reinterpret_cast<std::uintptr_t>(addr), size};
        pthread_attr_destroy(&attr);
        return b;
    }();
    return bounds;
}

std::uintptr_t stack_limit_for_this_thread() {
    thread_local const std::uintptr_t limit = [] {
        const StackBounds b = this_thread_stack();
        if (b.size == 0) {
            // Unknown bounds: assume 1 MiB below the current frame.
            auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
            return here - 1024 * 1024 + kStackMargin;
        }
        std::size_t margin = kStackMargin;
        // A small stack gives up a quarter of its size instead, so the margin cannot swallow it.
        if (b.size < 4 * kStackMargin) margin = b.size / 4;
        return b.lowest + margin;
    }();
    return limit;
}

}  // namespace corvane::platform
