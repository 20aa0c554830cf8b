#pragma once
// Every call into plug-in code runs inside this guard: whatever unwinds out
// of the plug-in (its own exception or a host failure raised in a callback)
// stops here and is reported as a fault.
#include <utility>

namespace corvane::plugin_host {

// True when `call` returned normally, false after a fault.
template <class F>
bool guarded(F&& call) noexcept {
    try {
        std::forward<F>(call)();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace corvane::plugin_host
