/*
 * Loads workflow_tool files and starts the named workflow through the kernel's workflow service.
 * load_config and parse_config produce the config, definition advertises it, and
 * execute_in_context does the work, since the service arrives only with the context.
 */
#include "corvane_tools/workflow/workflow_tool.hpp"

#include "corvane/util/text.hpp"
#include "corvane_tools/factory/tool_factories.hpp"

namespace corvane::tools::workflow_tool {
namespace {

Json builtin_schema() {
    return Json{{"properties",
                 {{"input", {{"description", "Input payload for the workflow"}, {"type", "object"}}},
                  {"workflow",
                   {{"description", "Workflow name to run (overrides the configured default)"}, {"type", "string"}}}}},
                {"type", "object"}};
}

}  // namespace

// An empty optional means the file is of another kind, which is not an error.
Result<std::optional<WorkflowToolConfig>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto taken = file_is_kind(text, "workflow_tool", file);
    if (!taken) return Err{taken.error()};
    if (!*taken) return std::optional<WorkflowToolConfig>();
    auto config = read_workflow_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    if (util::is_blank(config->name)) return Err{std::string("workflow_tool requires a non-empty 'name'")};
    return std::optional<WorkflowToolConfig>(std::move(*config));
}

Result<std::optional<WorkflowToolConfig>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

ToolDefinition definition(const WorkflowToolConfig& config) {
    // An empty object falls back to the built-in schema, just as a missing one does.
    const bool own = config.parameters.is_object() && !config.parameters.empty();
    return {config.name, config.description, own ? config.parameters : builtin_schema(), config.ui};
}

// Without a context there is no workflow service to reach, so this entry point can only fail.
boost::asio::awaitable<ToolResult> WorkflowTool::execute(Json) {
    co_return ToolResult::failure("Error: workflow_tool requires kernel context");
}

boost::asio::awaitable<ToolResult> WorkflowTool::execute_in_context(ToolContext ctx, Json args, ProgressSink) {
    // The configured workflow is the default. A string argument replaces it, even an empty string;
    // an argument of another type is ignored.
    std::optional<std::string> name = config_.workflow;
    if (args.is_object()) {
        if (auto it = args.find("workflow"); it != args.end() && it->is_string()) name = it->get<std::string>();
    }
    if (!name) co_return ToolResult::failure("Error: workflow_tool requires 'workflow' (config or argument)");
    // Starts as an empty object so that a call without input still passes one. A given input is
    // forwarded whatever its JSON type.
    Json input = Json::object();
    if (args.is_object()) {
        if (auto it = args.find("input"); it != args.end()) input = *it;
    }
    if (!ctx.workflow_service)
        co_return ToolResult::failure("Error: workflow service is not available on this kernel");
    auto run = co_await ctx.workflow_service->start_run(*name, "tool", std::move(input));
    if (!run) co_return ToolResult::failure("Error: " + run.error());
    co_return ToolResult::ok(std::move(*run));
}

}  // namespace corvane::tools::workflow_tool
