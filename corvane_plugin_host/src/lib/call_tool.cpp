/*
 * Runs one registered plug-in tool from create through execute to destroy and turns its result
 * record into a ToolResult. Create gets the plug-in's static table, while execute gets a per-call
 * table carrying the context that tool_call_context built. Each plug-in function runs inside
 * guarded, so a fault ends as an error text instead of reaching the caller.
 */
#include "corvane_plugin_host/lib/call_tool.hpp"

#include <fmt/format.h>

#include "corvane/util/json.hpp"
#include "corvane_plugin_host/lib/abi_text.hpp"
#include "registry/fault_guard.hpp"

namespace corvane::plugin_host {
namespace {

const JsonValue* value_of(const PluginJson* value) { return reinterpret_cast<const JsonValue*>(value); }

}  // namespace

PluginCallContext tool_call_context(const ToolContext& ctx) {
    // The stop flag keeps its default, a fresh one set to false, and conversations and runner stay
    // null.
    PluginCallContext call;
    call.session_id = ctx.session_id;
    call.user_id = ctx.user_id;
    call.agent = ctx.template_name;
    call.pid = ctx.caller_pid;
    call.model = ctx.kernel;
    call.state = ctx.state_store;
    return call;
}

const PluginToolFunctions* tool_functions(const ToolRegistration& tool) {
    const auto* functions = static_cast<const PluginToolFunctions*>(tool.user);
    if (!functions || !functions->create || !functions->execute || !functions->destroy) return nullptr;
    return functions;
}

Result<ToolResult, std::string> call_plugin_tool(const LoadedPlugin& plugin, const ToolRegistration& tool,
                                                 PluginCallContext context, const PluginJson* config,
                                                 const PluginJson& args) {
    const PluginToolFunctions* functions = tool_functions(tool);
    if (!functions) return Err{std::string("tool has no functions")};

    void* instance = nullptr;
    PluginToolError error{};
    std::int32_t status = 0;
    if (!guarded([&] { status = functions->create(value_of(config), &plugin.host_api(), &instance, &error); }))
        return Err{std::string("tool create panicked")};
    // No destroy on this path or the one above: an instance exists only once create has returned
    // 0.
    if (status != 0) return Err{fmt::format("tool create failed ({}): {}", status, read_abi_text(error.message))};

    PluginToolResult record{};
    bool executed = false;
    {
        // The block keeps the context alive through destroy, so arena addresses handed out during
        // execute are still valid there.
        CallTable table(*plugin.plugin, std::move(context));
        executed = guarded([&] { status = functions->execute(instance, value_of(&args), table.host(), &record); });
        guarded([&] { functions->destroy(instance); });
    }
    // Checked before status, which still holds create's 0 when execute faulted.
    if (!executed) return Err{std::string("tool execute panicked")};
    if (status != 0) return Err{fmt::format("tool execute failed ({})", status)};

    ToolResult result;
    // Only the lowest bit counts: 3 reads as success, 2 as failure.
    result.success = (record.success & 1u) != 0;
    result.content = take_plugin_string(record.content);
    result.cost = ToolCost{record.monetary_micros, record.token_surcharge, record.duration_ms};
    result.data = take_plugin_json(record.data);
    result.visual = take_plugin_json(record.visual);
    return result;
}

}  // namespace corvane::plugin_host
