#pragma once
// The trace tool (kind "trace_tool"): one fixed look into the system's own
// records (sessions, events, transcripts, per-process traces, feedback),
// within the visibility scope of the calling session. Every value reaches SQL as a bound
// text parameter.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/trace/trace_tool_config.hpp"

namespace corvane::tools::trace_tool {

inline constexpr std::string_view kLogTarget = "corvane_tools::trace_tool";

// What one call may see.
struct VisibilityScope {
    struct All {};
    struct Templates {
        std::vector<std::string> names;  // never empty
    };
    struct User {
        std::string id;  // never empty
    };
    std::variant<All, Templates, User> value = All{};
};

// From `admin_templates` among the session variables ("*", or a comma list),
// else the session's user; nothing when neither gives a scope.
std::optional<VisibilityScope> derive_scope(const std::optional<TemplateVars>& vars,
                                            const std::optional<std::string>& user_id);

// Nothing (another kind), an error, or a configuration that passed its checks.
Result<std::optional<TraceToolConfig>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<TraceToolConfig>, std::string> load_config(const std::string& path);

Json parameter_schema(TraceOperation op);
ToolDefinition definition(const TraceToolConfig& config);

// The trimmed text of a string argument; absent when missing or blank.
std::optional<std::string> string_arg(const Json& args, std::string_view name);
// A count argument: the default unless a non-negative integer; 0 gives 1, above `max` gives `max`.
std::uint64_t count_arg(const Json& args, std::string_view name, std::uint64_t fallback, std::uint64_t max);
// Trimmed, and cut to `count` characters followed by "…" when longer.
std::string truncate_chars(std::string_view text, std::size_t count);

// One SQL condition over `events` with its parameters; nothing for All.
struct Clause {
    std::string sql;
    std::vector<std::string> params;
};
std::optional<Clause> scope_clause(const VisibilityScope& scope);

Result<duckdb::SharedConnectionPtr, std::string> open_event_store(const TraceToolConfig& config);

struct Outcome {
    std::string text;
    std::optional<Json> data;
};
Result<Outcome, std::string> query(const TraceToolConfig& config, const Json& args, const VisibilityScope& scope);

class TraceTool final : public ToolHandler {
public:
    explicit TraceTool(TraceToolConfig config) : config_(std::make_shared<const TraceToolConfig>(std::move(config))) {}
    // Without a caller context everything is visible.
    boost::asio::awaitable<ToolResult> execute(Json args) override;
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress) override;

private:
    std::shared_ptr<const TraceToolConfig> config_;
};

}  // namespace corvane::tools::trace_tool
