#pragma once
// The JSON tool (kind "json_tool"): searches a JSON document that its file
// names (`data_file`) or holds (`data`). Path templates lead to arrays of
// objects ("*" fans out over an object's members in key order); objects
// whose `field` matches the query are returned, de-duplicated when asked,
// with their source and computed fields added.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/jinja/environment.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/json_tool/json_tool_config.hpp"

namespace corvane::tools::json_tool {

inline constexpr std::string_view kLogTarget = "corvane_tools::json_tool";

struct JsonTool {
    JsonToolConfig config;
    std::shared_ptr<const jinja::Environment> env;  // the engine's defaults and path_segment
    Json data;                                      // null when there is none
};

Result<std::optional<JsonTool>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<JsonTool>, std::string> load_config(const std::string& path);
ToolDefinition definition(const JsonTool& tool);

// One call.
ToolResult run(const JsonTool& tool, const Json& args);

class JsonToolHandler final : public ToolHandler {
public:
    explicit JsonToolHandler(JsonTool tool) : tool_(std::make_shared<const JsonTool>(std::move(tool))) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;

private:
    std::shared_ptr<const JsonTool> tool_;
};

}  // namespace corvane::tools::json_tool
