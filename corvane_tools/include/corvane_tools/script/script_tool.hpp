#pragma once
// The script tool (kind "script_tool"): one Rhai or JavaScript file, compiled
// when the tool file is loaded, whose function `run` answers each call with
// the call's arguments.
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane/script_engine/context.hpp"
#include "corvane/script_engine/script.hpp"
#include "corvane_tools/script/script_tool_config.hpp"

namespace corvane::tools::script_tool {

// What a loaded tool file gives: the compiled script, the configuration with
// its name completed, and the whole file, which each call hands to the script
// as its configuration value.
struct LoadedScript {
    script_engine::Script script;
    ScriptToolConfig config;
    Json document;
};

// Nothing when the file names another kind; a file without a text `kind`
// counts as a script tool.
Result<std::optional<LoadedScript>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<LoadedScript>, std::string> load_config(const std::string& path);
ToolDefinition definition(const LoadedScript& tool);

// What `run` returned as the tool's answer.
ToolResult result_from_script(const Json& value);

class ScriptTool final : public ToolHandler {
public:
    explicit ScriptTool(LoadedScript tool) : tool_(std::move(tool)) {}
    // No caller identities and no services: only the configuration value.
    boost::asio::awaitable<ToolResult> execute(Json args) override;
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress) override;

    const LoadedScript& loaded() const { return tool_; }

private:
    boost::asio::awaitable<ToolResult> run(Json args, script_engine::ScriptCallContext context);
    LoadedScript tool_;
};

}  // namespace corvane::tools::script_tool
