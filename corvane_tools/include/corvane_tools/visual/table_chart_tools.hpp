#pragma once
// The table tool (kind "table_tool") and the chart tool (kind "chart_tool"):
// data from the call's `data` argument or from the tool file, returned as a
// table or chart block with a short summary for the model.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/jinja/environment.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/visual/chart_tool_config.hpp"
#include "corvane_tools/visual/table_tool_config.hpp"

namespace corvane::tools::visual_tool {

struct TableTool {
    TableToolConfig config;
    std::shared_ptr<const jinja::Environment> env;  // renders `summary`
    Json data;                                      // the configured data, null when none
};

struct ChartTool {
    ChartToolConfig config;
    std::shared_ptr<const jinja::Environment> env;
    Json data;
};

// Nothing when the file names another kind; `base` is the folder that a
// relative `data_file` is read from.
Result<std::optional<TableTool>, std::string> parse_table_config(std::string_view text,
                                                                 const std::filesystem::path& base,
                                                                 std::string_view file = {});
Result<std::optional<ChartTool>, std::string> parse_chart_config(std::string_view text,
                                                                 const std::filesystem::path& base,
                                                                 std::string_view file = {});
Result<std::optional<TableTool>, std::string> load_table_config(const std::string& path);
Result<std::optional<ChartTool>, std::string> load_chart_config(const std::string& path);

ToolDefinition table_definition(const TableTool& tool);
ToolDefinition chart_definition(const ChartTool& tool);

ToolResult table_execute(const TableTool& tool, const Json& args);
ToolResult chart_execute(const ChartTool& tool, const Json& args);

class TableToolHandler final : public ToolHandler {
public:
    explicit TableToolHandler(TableTool tool) : tool_(std::make_shared<const TableTool>(std::move(tool))) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;

private:
    std::shared_ptr<const TableTool> tool_;
};

class ChartToolHandler final : public ToolHandler {
public:
    explicit ChartToolHandler(ChartTool tool) : tool_(std::make_shared<const ChartTool>(std::move(tool))) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;

private:
    std::shared_ptr<const ChartTool> tool_;
};

}  // namespace corvane::tools::visual_tool
