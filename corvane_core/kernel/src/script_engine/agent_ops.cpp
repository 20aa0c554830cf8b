// Agent host operations: tools, tool results, sub-agents and the caller.
#include "corvane/config/boxed.hpp"
#include "corvane/script_engine/host.hpp"
#include "corvane/script_engine/run_io.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::script_engine {

// Shared by call_tool and get_tool_result, so a script meets the same object for a fresh result
// and for one from the history. All four keys are set on every call, so a script need not test
// whether "data" or "visual" is there.
Json tool_result_value(const ToolResult& result) {
    Json j = Json::object();
    j["content"] = result.content;
    j["data"] = config::value_or_null(result.data);
    j["success"] = result.success;
    j["visual"] = config::value_or_null(result.visual);
    return j;
}

// Runs the tool in the name of the caller's pid and waits for it through run_io. A tool that ran
// but reports failure is still a value here, with "success" false; an Err means that no service
// was attached or that run_io itself failed.
HostResult<Json> host_call_tool(const ScriptCallContext& ctx, const std::string& name, Json args) {
    // Two things can be absent: the service entry, and the composer pointer inside it.
    if (!ctx.tool_composer || !ctx.tool_composer->composer)
        return Err{std::string("call_tool: no tool-call service attached to this script call")};
    auto composer = ctx.tool_composer->composer;
    const Pid caller = ctx.tool_composer->pid;
    auto ran = run_io<ToolResult>([&]() -> boost::asio::awaitable<Result<ToolResult, std::string>> {
        // The arguments are moved out, so this coroutine can run only once per call.
        ToolResult result = co_await composer->call_tool(caller, name, std::move(args));
        co_return Result<ToolResult, std::string>(std::move(result));
    });
    if (!ran.ok()) return Err{ran.error()};
    return tool_result_value(*ran);
}

// Asks with the caller's pid, as host_call_tool does, and returns one JSON object per definition.
HostResult<Json> host_list_tools(const ScriptCallContext& ctx) {
    if (!ctx.tool_composer || !ctx.tool_composer->composer)
        return Err{std::string("list_tools: no tool-call service attached to this script call")};
    auto composer = ctx.tool_composer->composer;
    const Pid caller = ctx.tool_composer->pid;
    using Defs = std::vector<ToolDefinition>;
    auto listed = run_io<Defs>([&]() -> boost::asio::awaitable<Result<Defs, std::string>> {
        Defs defs = co_await composer->list_tools(caller);
        co_return Result<Defs, std::string>(std::move(defs));
    });
    if (!listed.ok()) return Err{listed.error()};
    // Starting from an array makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const auto& def : *listed) out.push_back(def.to_json());
    return out;
}

// Looks up one earlier result of the named tool within this session. Both the history and a
// session id are needed, since the query is keyed by session and tool name.
HostResult<Json> host_get_tool_result(const ScriptCallContext& ctx, const std::string& name, std::int64_t index) {
    if (!ctx.tool_results)
        return Err{std::string("get_tool_result: no tool-result history attached to this script call")};
    if (!ctx.session_id) return Err{std::string("get_tool_result: no session id in this call context")};
    // A negative index reads as 0, which also keeps the casts to an unsigned size below from
    // turning it into a huge number.
    const std::int64_t clamped = std::max<std::int64_t>(index, 0);
    // The query takes a count, not a position, so one more than the index is asked for. Index 2
    // asks for 3 records and uses records[2]; if only 2 come back, the size test fails and the
    // error below is returned.
    const auto records = ctx.tool_results->query(*ctx.session_id, name, static_cast<std::size_t>(clamped) + 1);
    if (records.size() > static_cast<std::size_t>(clamped))
        return tool_result_value(records[static_cast<std::size_t>(clamped)].result);
    // The message carries the clamped index: a request for -3 is reported as index 0.
    return Err{"get_tool_result: no result for tool '" + name + "' at index " + std::to_string(clamped)};
}

// Checks the context and the arguments first, then builds the request, so nothing is started for a
// call that lacks a service, a caller pid or a task.
HostResult<Json> host_run_subagent(const ScriptCallContext& ctx, const Json& args) {
    if (!ctx.subagent_runner)
        return Err{std::string("run_subagent: no subagent service attached to this script call")};
    const auto caller = ctx.caller_pid();
    if (!caller) return Err{std::string("run_subagent: no caller pid in this call context")};
    if (!args.is_object()) return Err{std::string("run_subagent: args must be an object")};
    // A key with a value of the wrong type counts as missing: {"template": 5} behaves as if no
    // template were given, and {"task": 5} gives the "required" error.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = args.find(key);
        if (it == args.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto task = text("task");
    if (!task) return Err{std::string("run_subagent: 'task' is required")};
    SubagentRequest request;
    request.task = *task;
    request.template_name = text("template");
    request.instructions = text("instructions");
    request.name = text("name").value_or("subagent");
    // Entries that are not strings are skipped, so ["a", 1, "b"] requests a and b. Without an
    // array the list stays as the request's default.
    if (auto it = args.find("tools"); it != args.end() && it->is_array())
        for (const auto& t : *it)
            if (t.is_string()) request.tools.push_back(t.get<std::string>());
    // Passed on as given, whatever its JSON type; no check is made here.
    if (auto it = args.find("output_schema"); it != args.end()) request.output_schema = *it;
    auto runner = ctx.subagent_runner;
    // The runner's refusal is told apart from a failure of the bridge itself.
    struct Ran {
        Result<SubagentOutcome, std::string> outcome;
    };
    auto bridged = run_io<Ran>([&]() -> boost::asio::awaitable<Result<Ran, std::string>> {
        auto outcome = co_await runner->run_subagent(*caller, std::move(request));
        co_return Result<Ran, std::string>(Ran{std::move(outcome)});
    });
    if (!bridged.ok()) return Err{bridged.error()};
    auto& ran = bridged->outcome;
    // Only the runner's own refusal gets the prefix; a bridge failure was returned above with its
    // text unchanged.
    if (!ran.ok()) return Err{"run_subagent: " + ran.error()};
    Json out = Json::object();
    out["answer"] = ran->answer;
    out["data"] = config::value_or_null(ran->data);
    // The same short form that host_caller reports.
    out["pid"] = ran->pid.short_str();
    return out;
}

// Cannot refuse a call: what the context lacks is given as null, and all five keys are present
// either way.
Json host_caller(const ScriptCallContext& ctx) {
    Json out = Json::object();
    const auto pid = ctx.caller_pid();
    out["pid"] = pid ? Json(pid->short_str()) : Json(nullptr);
    out["session_id"] = json_or_null(ctx.session_id);
    // A native path need not be valid UTF-8 but JSON text must be, so for such a path this text
    // can differ from the real one.
    out["temp_dir"] = ctx.temp_dir ? Json(util::to_utf8_lossy(ctx.temp_dir->native())) : Json(nullptr);
    out["template"] = json_or_null(ctx.template_);
    out["user_id"] = json_or_null(ctx.user_id);
    return out;
}

}  // namespace corvane::script_engine
