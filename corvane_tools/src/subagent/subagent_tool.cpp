/*
 * Delegates a task to a child agent and returns its answer as a tool result. parse_config checks
 * at load that the file names the tool and gives a template or instructions, and build_request
 * lays a call's arguments over that configuration. execute_in_context joins the parts: it finds a
 * runner, builds the request, narrows the child's tools if the call picked its own template, and
 * waits for the outcome.
 */
#include "corvane_tools/subagent/subagent_tool.hpp"

#include "corvane/util/text.hpp"
#include "corvane/values/budget.hpp"
#include "corvane_tools/factory/tool_factories.hpp"

namespace corvane::tools::subagent_tool {
namespace {

Json builtin_schema() {
    auto text = [](const char* description) { return Json{{"description", description}, {"type", "string"}}; };
    return Json{{"properties",
                 {{"instructions", text("Optional: override the subagent's instructions")},
                  {"task", text("The task to delegate to the subagent (a natural-language instruction)")},
                  {"template", text("Optional: run the task on this agent template instead of the configured one")}}},
                {"required", Json::array({"task"})},
                {"type", "object"}};
}

// A value of the wrong type counts as absent. A number given as `template` therefore falls back to
// the configured template instead of failing the call.
std::optional<std::string> string_argument(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

ToolResult failure(const std::string& text) { return ToolResult::failure("Error: " + text); }

}  // namespace

Result<std::optional<SubagentToolConfig>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto taken = file_is_kind(text, "subagent_tool", file);
    if (!taken) return Err{taken.error()};
    if (!*taken) return std::optional<SubagentToolConfig>();
    auto config = read_subagent_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    if (util::is_blank(config->name)) return Err{std::string("subagent_tool requires a non-empty 'name'")};
    // A call may leave out both arguments, so the file has to supply at least one of the two for
    // build_request to work with.
    if (!config->template_name && !config->instructions)
        return Err{"subagent_tool '" + config->name + "' requires 'template' or 'instructions'"};
    return std::optional<SubagentToolConfig>(std::move(*config));
}

Result<std::optional<SubagentToolConfig>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

ToolDefinition definition(const SubagentToolConfig& config) {
    // Parameters that are not a JSON object count as not configured, and the built-in schema is
    // offered instead.
    return {config.name, config.description, config.parameters.is_object() ? config.parameters : builtin_schema(),
            config.ui};
}

Result<SubagentRequest, std::string> build_request(const SubagentToolConfig& config, const Json& args) {
    SubagentRequest request;
    auto task = string_argument(args, "task");
    if (!task || util::is_blank(*task)) return Err{std::string("task is required")};
    request.task = std::string(util::trim_unicode(*task));
    auto chosen = string_argument(args, "template");
    // The argument goes before the configuration: with `a` configured, a call that gives `b` runs
    // on `b`. The instructions follow the same rule.
    request.template_name = chosen ? chosen : config.template_name;
    auto instructions = string_argument(args, "instructions");
    request.instructions = instructions ? instructions : config.instructions;
    if (!request.template_name && !request.instructions)
        return Err{std::string("subagent_tool requires a 'template' or 'instructions'")};
    request.name = config.name;
    request.tools = config.tools;
    request.output_schema = config.output_schema;
    if (config.budget)
        request.budget = Budget::make(config.budget->max_per_turn, config.budget->max_per_minute,
                                      config.budget->max_total);
    return request;
}

// True if the call chose a template other than the configured one and the config lists no tools of
// its own. With `a` configured, `b` gives true and `a` gives false. With no template configured,
// any given one gives true, since a value differs from an empty optional.
bool limits_to_caller_tools(const SubagentToolConfig& config, const Json& args) {
    auto chosen = string_argument(args, "template");
    return chosen.has_value() && chosen != config.template_name && config.tools.empty();
}

namespace {

// The tools of the template that the caller is offered itself. A child
// whose template leaves it none of them keeps only job_done, which ends
// nothing but the child. Nothing when the template is unknown (the service
// reports that) or there is no kernel.
boost::asio::awaitable<std::optional<std::vector<std::string>>> tools_within_caller(const ToolContext& ctx,
                                                                                    const std::string& template_name) {
    if (!ctx.kernel) co_return std::nullopt;
    auto tools = co_await ctx.kernel->template_tools_offered_to(ctx.caller_pid, template_name);
    if (!tools) co_return std::nullopt;
    if (tools->empty()) tools->push_back("job_done");
    co_return tools;
}

}  // namespace

boost::asio::awaitable<ToolResult> SubagentTool::execute(Json) {
    co_return failure("subagent_tool requires kernel context");
}

// config_ is read again after the awaits, so the tool object must live until this coroutine ends.
boost::asio::awaitable<ToolResult> SubagentTool::execute_in_context(ToolContext ctx, Json args, ProgressSink) {
    auto task = string_argument(args, "task");
    // build_request tests the task again. Testing it here first makes a call without a task fail
    // for that reason even where no runner exists.
    if (!task || util::is_blank(*task)) co_return failure("task is required");
    // A runner set in the context goes before the kernel. The local shared pointer keeps whichever
    // is used alive while the child runs.
    std::shared_ptr<SubagentRunner> runner = ctx.subagent_runner;
    if (!runner) runner = ctx.kernel;
    if (!runner) co_return failure("subagent service is not available on this kernel");
    auto request = build_request(config_, args);
    if (!request) co_return failure(request.error());
    if (limits_to_caller_tools(config_, args)) {
        // The template name holds a value here: limits_to_caller_tools is true only when the call
        // gave one, and build_request has put that one into the request.
        auto tools = co_await tools_within_caller(ctx, *request->template_name);
        if (tools) request->tools = std::move(*tools);
    }
    auto outcome = co_await runner->run_subagent(ctx.caller_pid, std::move(*request));
    if (!outcome) co_return failure(outcome.error());
    // With an output schema configured the caller expects data, so an answer in text alone counts
    // as a failure.
    if (config_.output_schema && !outcome->data)
        co_return failure("subagent did not produce structured output (no job_done call)");
    ToolResult result = ToolResult::ok(std::move(outcome->answer));
    result.data = std::move(outcome->data);
    co_return result;
}

}  // namespace corvane::tools::subagent_tool
