#pragma once
#include <string>
#include <string_view>

#include "corvane/util/result.hpp"
#include "corvane/values/syscall.hpp"
#include "corvane_plugin_host/lib/call_context.hpp"

namespace corvane::plugin_host {

// The state scope a plug-in names: "user", "agent" or "session" (exact),
// with the id of that kind taken from the call context.
Result<StateScope, std::string> resolve_scope(const PluginCallContext& ctx, std::string_view name);

}  // namespace corvane::plugin_host
