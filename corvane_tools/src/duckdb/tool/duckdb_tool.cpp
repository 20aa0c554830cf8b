#include "corvane_tools/duckdb/duckdb_tool.hpp"

#include "corvane/duckdb/access.hpp"
#include "corvane/duckdb/outside_files.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/sql/sql_common.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"

namespace corvane::tools::duckdb_tool {
namespace {

std::optional<sql_tool::Operation> operation_of(const std::optional<DuckDbOperation>& op) {
    if (!op) return std::nullopt;
    switch (*op) {
        case DuckDbOperation::Query: return sql_tool::Operation::Query;
        case DuckDbOperation::Execute: return sql_tool::Operation::Execute;
        case DuckDbOperation::Schema: return sql_tool::Operation::Schema;
    }
    return std::nullopt;
}

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string sanitize(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
        char32_t c = 0;
        const std::size_t len = util::decode_utf8_at(value, i, c);
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '@' || c == '_';
        out += kept ? static_cast<char>(c) : '_';
        i += len;
    }
    if (!out.empty() && out.find_first_not_of('.') == std::string::npos) out.assign(out.size(), '_');
    return out;
}

Result<std::string, std::string> resolve_path(const DuckDbToolConfig& config, const ToolContext& ctx) {
    const std::pair<std::string_view, const std::optional<std::string>*> placeholders[] = {
        {"{template}", &ctx.template_name},
        {"{agent}", &ctx.template_name},
        {"{user}", &ctx.user_id},
        {"{session}", &ctx.session_id},
    };
    std::string path = config.path;
    for (const auto& [placeholder, value] : placeholders) {
        if (path.find(placeholder) == std::string::npos) continue;
        if (!*value)
            return Err{"duckdb_tool '" + config.name + "': placeholder " + std::string(placeholder) +
                       " requires caller context that is not available"};
        path = replace_all(std::move(path), placeholder, sanitize(**value));
    }
    return path;
}

Result<std::optional<DuckDbTool>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    if (parsed->kind != std::optional<std::string>("duckdb_tool")) return std::optional<DuckDbTool>();
    auto config = read_duckdb_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    if (util::is_blank(config->name)) return Err{std::string("duckdb_tool requires a non-empty 'name'")};
    if (util::is_blank(config->path)) return Err{"duckdb_tool '" + config->name + "' requires a 'path'"};
    DuckDbTool tool;
    tool.init = init_statements(config->init);
    tool.config = std::move(*config);
    return std::optional<DuckDbTool>(std::move(tool));
}

Result<std::optional<DuckDbTool>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

ToolDefinition definition(const DuckDbTool& tool) {
    const DuckDbToolConfig& config = tool.config;
    ToolDefinition def;
    def.name = config.name;
    def.description = config.description;
    def.parameters = config.parameters.is_object() ? config.parameters : sql_tool::parameter_schema(operation_of(config.operation));
    def.ui = config.ui;
    if (config.path.find('{') != std::string::npos) return def;
    auto conn = duckdb::open_shared_connection(config.path, tool.init);
    if (!conn) return def;
    auto schema = duckdb::describe_schema(**conn, std::nullopt);
    if (!schema || schema->rfind("No tables", 0) == 0) return def;
    if (!util::is_blank(def.description)) def.description += "\n\n";
    def.description += "Database schema:\n" + *schema;
    return def;
}

ToolResult run(const DuckDbTool& tool, const ToolContext& ctx, const Json& args) {
    const DuckDbToolConfig& config = tool.config;
    auto fail = [&](const std::string& message) {
        return ToolResult::failure("duckdb_tool '" + config.name + "' error: " + message);
    };
    auto read_only = [&] { return ToolResult::failure("duckdb_tool '" + config.name + "' is read-only (readonly: true)"); };
    auto path = resolve_path(config, ctx);
    if (!path) return fail(path.error());
    auto conn = duckdb::open_shared_connection(*path, tool.init);
    if (!conn) return fail(conn.error());
    auto op = sql_tool::resolve_operation(operation_of(config.operation), args);
    if (!op) return fail(op.error());
    if (config.readonly && *op == sql_tool::Operation::Execute) return read_only();
    // What the model's SQL can reach: the database, and outside it only
    // what the path guard lets tools read below the operator's directories.
    const auto directories = config.allowed_directories.value_or(std::vector<std::string>{});
    auto rules = [directories] { return tool_reach()->files.with_allowed(directories); };
    if (auto confined = duckdb::confine_outside_files(**conn, std::move(rules), directories); !confined)
        return fail(confined.error());
    switch (*op) {
        case sql_tool::Operation::Query: {
            auto sql = sql_tool::arg_string(args, "sql");
            if (!sql) return fail("argument 'sql' is required");
            const std::uint64_t limit = sql_tool::row_limit(config.limit, config.max_rows, args);
            auto rows = duckdb::query_statements(**conn, *sql, static_cast<std::size_t>(limit), config.readonly);
            if (!rows) return fail(rows.error());
            if (!*rows) return read_only();
            return sql_tool::query_result((*rows)->columns, std::move((*rows)->rows), (*rows)->has_more);
        }
        case sql_tool::Operation::Execute: {
            auto sql = sql_tool::arg_string(args, "sql");
            if (!sql) return fail("argument 'sql' is required");
            auto affected = duckdb::execute_sql(**conn, *sql);
            if (!affected) return fail(affected.error());
            return sql_tool::execute_result(*affected);
        }
        case sql_tool::Operation::Schema: {
            auto text = duckdb::describe_schema(**conn, sql_tool::arg_string(args, "table"));
            if (!text) return fail(text.error());
            return ToolResult::ok(std::move(*text));
        }
    }
    return fail("unknown operation");
}

boost::asio::awaitable<ToolResult> DuckDbToolHandler::execute(Json) {
    co_return ToolResult::failure("duckdb_tool '" + tool_->config.name +
                                  "' requires caller context (no session/user/agent available)");
}

boost::asio::awaitable<ToolResult> DuckDbToolHandler::execute_in_context(ToolContext ctx, Json args, ProgressSink) {
    auto tool = tool_;
    auto work = [tool, ctx = std::move(ctx), args = std::move(args)] { return duckdb_tool::run(*tool, ctx, args); };
    co_return co_await platform::run_blocking(std::move(work));
}

}  // namespace corvane::tools::duckdb_tool
