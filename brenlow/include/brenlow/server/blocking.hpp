#pragma once
// Blocking work from a coroutine goes to the blocking pool.
#include "corvane/platform/run_blocking.hpp"

namespace brenlow::server {

using corvane::platform::run_blocking;

}  // namespace brenlow::server
