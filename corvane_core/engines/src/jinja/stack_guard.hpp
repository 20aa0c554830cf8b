#pragma once
// Stack headroom check for the recursive parser and renderer. The nesting
// limit keeps recursion bounded; this check makes sure a thread with a
// small stack gets an error instead of an overflow before that limit.

namespace corvane::jinja::detail {

// False when less than a quarter of the current thread's stack (at least
// 128 KB) is left below the caller's frame. True when the stack bounds are
// unknown.
bool stack_has_room();

}  // namespace corvane::jinja::detail
