#pragma once
// The DuckDB tool (kind "duckdb_tool"): SQL on one DuckDB file whose path
// may name the caller ("{template}", "{agent}", "{user}", "{session}"), with
// the operations query, execute and schema. Before a call's statement runs
// the database is confined (corvane/duckdb/outside_files.hpp): its SQL reads
// and writes outside files only below `allowed_directories` and only what
// the path guard lets tools read there, and installs or loads no
// extension; it stays so for every user of the file.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/duckdb/duckdb_tool_config.hpp"

namespace corvane::tools::duckdb_tool {

struct DuckDbTool {
    DuckDbToolConfig config;
    std::vector<std::string> init;  // the init statements
};

Result<std::optional<DuckDbTool>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<DuckDbTool>, std::string> load_config(const std::string& path);
// With a path without placeholders, opens the database (creating it and
// running the init statements) and ends the description with its schema.
ToolDefinition definition(const DuckDbTool& tool);

// A caller's value as a path piece: ASCII letters, digits and "-", ".",
// "@", "_" kept, every other character "_", and dots alone made "_".
std::string sanitize(std::string_view value);
// The database path of a call.
Result<std::string, std::string> resolve_path(const DuckDbToolConfig& config, const ToolContext& ctx);

// One call. Blocking.
ToolResult run(const DuckDbTool& tool, const ToolContext& ctx, const Json& args);

class DuckDbToolHandler final : public ToolHandler {
public:
    explicit DuckDbToolHandler(DuckDbTool tool) : tool_(std::make_shared<const DuckDbTool>(std::move(tool))) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress) override;

private:
    std::shared_ptr<const DuckDbTool> tool_;
};

}  // namespace corvane::tools::duckdb_tool
