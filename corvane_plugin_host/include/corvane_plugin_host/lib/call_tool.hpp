#pragma once
// One call of a tool a plug-in registered: an instance created with the
// tool's configuration, executed with the call's arguments and a per-call
// table that carries the caller's context, then destroyed; the plug-in's
// result record becomes the tool result.
#include <string>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/message.hpp"
#include "corvane_plugin_host/lib/call_context.hpp"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"
#include "corvane_plugin_host/lib/plugin_json.hpp"

namespace corvane::plugin_host {

// The context of a plug-in call made for a tool call: the caller's session,
// user, template and process, its kernel handle (for model calls) and its
// state store.
PluginCallContext tool_call_context(const ToolContext& ctx);

// The functions a registered tool left with the host; nullptr when the
// plug-in gave no table or left one of the three functions out.
const PluginToolFunctions* tool_functions(const ToolRegistration& tool);

// `tool` must have its functions (tool_functions). `config` is nullptr when
// the tool has no configuration. Errors: "tool create failed (N): message",
// "tool create panicked", "tool execute failed (N)", "tool execute panicked".
// destroy runs once after every successful create, a fault in it ignored.
Result<ToolResult, std::string> call_plugin_tool(const LoadedPlugin& plugin, const ToolRegistration& tool,
                                                 PluginCallContext context, const PluginJson* config,
                                                 const PluginJson& args);

}  // namespace corvane::plugin_host
