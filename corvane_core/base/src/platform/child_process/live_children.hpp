#pragma once
// The children of this process not reaped yet, by process id (which is also
// their process group's), so that the process can end them all as it stops.
#include <sys/types.h>

namespace corvane::platform::child_detail {

// A child started: counted until reaped.
void child_started(pid_t pid);
// The child was reaped.
void child_reaped(pid_t pid);
// Whether children may still start (refuse_children was not called).
bool children_allowed();

}  // namespace corvane::platform::child_detail
