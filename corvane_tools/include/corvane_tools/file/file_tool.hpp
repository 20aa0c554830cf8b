#pragma once
// The file tool (kind "file_tool"): hands the user one file, made from
// inline text, a JSON value, a file on the server, a file in the session's
// scratch directory, a state entry or an earlier tool result of the
// session. The bytes go out as a file block in the result's `visual`. A
// `path` is read only when the server's rules let tools read it, with the
// tool file's own `allowed_directories` when it has them, and a `temp` name
// only below the session's scratch directory, both through the path guard
// (corvane/kernel/tool_reach.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/file/file_tool_config.hpp"

namespace corvane::tools::file_tool {

Result<std::optional<FileToolConfig>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<FileToolConfig>, std::string> load_config(const std::string& path);
ToolDefinition definition(const FileToolConfig& config);
Json parameter_schema();

// The MIME type of a file name by its extension: the text after the last
// "." (the whole name without one), ASCII case ignored; nothing for an
// extension not in the table.
std::optional<std::string_view> known_mime_type(std::string_view name);
// The same, "application/octet-stream" for an extension not in the table.
std::string mime_for_extension(std::string_view name);

// The value a dot-path leads to through objects; the value itself for a
// path without pieces.
const Json* lookup_path(const Json& value, std::string_view path);
// A JSON text as its text, anything else as pretty JSON.
std::string value_text(const Json& value);

Result<std::string, std::string> read_state(const ToolContext& ctx, const Json& state);
Result<std::string, std::string> read_source(const ToolContext& ctx, const Json& source);

// One call; `ctx` is absent for a call without caller context. Blocking.
ToolResult execute(const FileToolConfig& config, const ToolContext* ctx, const Json& input);

class FileTool final : public ToolHandler {
public:
    explicit FileTool(FileToolConfig config) : config_(std::make_shared<const FileToolConfig>(std::move(config))) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress) override;

private:
    std::shared_ptr<const FileToolConfig> config_;
};

}  // namespace corvane::tools::file_tool
