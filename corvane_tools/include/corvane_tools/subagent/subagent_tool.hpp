#pragma once
// The sub-agent tool (kind "subagent_tool"): hands the call's task to a
// short-lived child agent made from a template or from instructions, and
// answers with the child's answer (and its structured answer, if any).
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/subagent/subagent_tool_config.hpp"

namespace corvane::tools::subagent_tool {

Result<std::optional<SubagentToolConfig>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<SubagentToolConfig>, std::string> load_config(const std::string& path);
ToolDefinition definition(const SubagentToolConfig& config);

// The request of one call; an error text when the call cannot make one.
Result<SubagentRequest, std::string> build_request(const SubagentToolConfig& config, const Json& args);

// Whether the call picked a template other than the configured one while the
// file names no tools: the child must then not reach tools its caller cannot.
bool limits_to_caller_tools(const SubagentToolConfig& config, const Json& args);

class SubagentTool final : public ToolHandler {
public:
    explicit SubagentTool(SubagentToolConfig config) : config_(std::move(config)) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress) override;

private:
    SubagentToolConfig config_;
};

}  // namespace corvane::tools::subagent_tool
