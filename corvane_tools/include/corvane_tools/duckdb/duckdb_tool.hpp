#pragma once
// The DuckDB tool (kind "duckdb_tool"): SQL on one DuckDB file whose path
// may name the caller ("{template}", "{agent}", "{user}", "{session}"), with
// the operations query, execute and schema. The SQL runs in the box
// (corvane/duckdb/box.hpp): a worker process for the file, confined by the
// kernel, its statements checked from DuckDB's plan of them, its outside
// files read only below `allowed_directories` and only what the path guard
// lets tools read there, each call on a connection of its own and within
// the tool's time limit.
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
// With a path without placeholders, opens the database in its worker
// (creating it and running the init statements) and ends the description
// with its schema.
ToolDefinition definition(const DuckDbTool& tool);

// A caller's value as a path piece: ASCII letters, digits and "-", ".",
// "@", "_" kept, every other character "_", and dots alone made "_".
std::string sanitize(std::string_view value);
// The database path of a call.
Result<std::string, std::string> resolve_path(const DuckDbToolConfig& config, const ToolContext& ctx);

// One call, waiting for its worker's answer (never on an I/O thread).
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
