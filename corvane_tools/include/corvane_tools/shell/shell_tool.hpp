#pragma once
// The shell tool (kind "shell_tool"): runs the one program its file names,
// with arguments, working directory, environment and standard input rendered
// from the call's arguments, directly (no command interpreter), under a time
// limit; answers with the program's output and a record of exit code and
// outputs.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/shell/shell_tool_config.hpp"

namespace corvane::tools::shell_tool {

Result<std::optional<ShellToolConfig>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<ShellToolConfig>, std::string> load_config(const std::string& path);
ToolDefinition definition(const ShellToolConfig& config);

// One template of the file rendered with `input` (the call's arguments) and
// `temp_dir`; "template error: " and the engine's message on failure.
Result<std::string, std::string> render_field(std::string_view source, const Json& input,
                                              const std::optional<std::filesystem::path>& temp_dir);

// One run of the configured program; an error text when it could not run.
boost::asio::awaitable<Result<ToolResult, std::string>> run_command(const ShellToolConfig& config, const Json& input,
                                                                    std::optional<std::filesystem::path> temp_dir);

class ShellTool final : public ToolHandler {
public:
    explicit ShellTool(ShellToolConfig config) : config_(std::move(config)) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress) override;

private:
    boost::asio::awaitable<ToolResult> run(Json args, std::optional<std::filesystem::path> temp_dir);
    ShellToolConfig config_;
};

}  // namespace corvane::tools::shell_tool
