// Caller, tools, tool results and sub-agents.
#include "corvane/util/json.hpp"
#include "natives.hpp"

namespace corvane::script_engine::rhai::natives {

NativeResult caller(NativeContext& ctx, Args) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    return json_to_value(host_caller(*call));
}

NativeResult list_tools(NativeContext& ctx, Args) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    return json_result(host_list_tools(*call));
}

NativeResult call_tool(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    auto args = to_json(*a[1]);
    if (!args.ok()) return fail("call_tool: args must be a map: " + args.error());
    return json_result(host_call_tool(*call, text(a, 0), std::move(*args)));
}

NativeResult get_tool_result(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    const std::int64_t index = a.size() > 1 ? integer(a, 1) : 0;
    return json_result(host_get_tool_result(*call, text(a, 0), index));
}

NativeResult run_subagent(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    auto options = to_json(*a[0]);
    if (!options.ok()) return fail("run_subagent: args must be a map: " + options.error());
    return json_result(host_run_subagent(*call, *options));
}

}  // namespace corvane::script_engine::rhai::natives
