#pragma once
// The workflow tool (kind "workflow_tool"): starts a run of a workflow, the
// one the call names or else the configured one, and answers the run's
// identifier; the run goes on in the background.
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane/kernel/workflow_service.hpp"
#include "corvane_tools/workflow/workflow_tool_config.hpp"

namespace corvane::tools::workflow_tool {

Result<std::optional<WorkflowToolConfig>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<WorkflowToolConfig>, std::string> load_config(const std::string& path);
ToolDefinition definition(const WorkflowToolConfig& config);

class WorkflowTool final : public ToolHandler {
public:
    explicit WorkflowTool(WorkflowToolConfig config) : config_(std::move(config)) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress) override;

private:
    WorkflowToolConfig config_;
};

}  // namespace corvane::tools::workflow_tool
