#pragma once
// The visualize tool (kind "visualize_tool"): rows from the call, from earlier
// tool results of the same session (`source`) or from the tool file, run
// through the data pipeline into a table or chart block; a ready table or
// chart spec passes through.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/visual/visualize_tool_config.hpp"
#include "corvane_tools/visualize/pipeline.hpp"

namespace corvane::tools::visualize_tool {

struct VisualizeTool {
    VisualizeToolConfig config;
    Json data;  // the static data, null when none
};

Result<std::optional<VisualizeTool>, std::string> parse_config(std::string_view text,
                                                               const std::filesystem::path& base,
                                                               std::string_view file = {});
Result<std::optional<VisualizeTool>, std::string> load_config(const std::string& path);

Json parameter_schema();
ToolDefinition definition(const VisualizeToolConfig& config);
inline ToolDefinition definition(const VisualizeTool& tool) { return definition(tool.config); }

// The value of `rows` of an object that has it, else the value itself.
Json rows_of(const Json& value);
// `rows`, else `spec`, else the value itself.
Json block_data(const Json& block);
// Members along a dot-separated path (blank pieces skipped); nothing when a
// piece finds no member. Arrays cannot be entered.
std::optional<Json> lookup_path(const Json& value, std::string_view path);
// The part of a recorded result that `field` names (data, visual, content).
Result<Json, std::string> select_source_field(const ToolResult& result, const std::optional<std::string>& field);

// The block and content of one call whose data is in `args` (or static).
Result<BuiltBlock, std::string> build_spec(const VisualizeTool& tool, const Json& args);
// The same after resolving a `source` argument against the caller's session.
Result<BuiltBlock, std::string> build_in_context(const VisualizeTool& tool, const ToolContext& ctx, const Json& args);

class VisualizeToolHandler final : public ToolHandler {
public:
    explicit VisualizeToolHandler(VisualizeTool tool) : tool_(std::make_shared<const VisualizeTool>(std::move(tool))) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress) override;

private:
    std::shared_ptr<const VisualizeTool> tool_;
};

}  // namespace corvane::tools::visualize_tool
