/*
 * Turns a duckdb_tool record into a tool definition and runs its calls against a database opened
 * through the shared BoxPool. A call passes through plan_call, which fills the path's placeholders
 * and builds a JSON request, then through the pool, and result_of turns the JSON answer into a
 * ToolResult. The blocking run and the awaiting execute_in_context take the same steps and must
 * stay alike. A failure found while planning is held back until the database has been opened.
 */
#include "corvane_tools/duckdb/duckdb_tool.hpp"

#include <algorithm>
#include <chrono>

#include "corvane/duckdb/access.hpp"
#include "corvane/duckdb/box_pool.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/sql/sql_common.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"

namespace corvane::tools::duckdb_tool {
namespace {

// An unset operation stays unset, so that resolve_operation receives it as such together with the
// call's arguments.
std::optional<sql_tool::Operation> operation_of(const std::optional<DuckDbOperation>& op) {
    if (!op) return std::nullopt;
    switch (*op) {
        case DuckDbOperation::Query: return sql_tool::Operation::Query;
        case DuckDbOperation::Execute: return sql_tool::Operation::Execute;
        case DuckDbOperation::Schema: return sql_tool::Operation::Schema;
    }
    // Reached only if the value is none of the enumerators; it then counts as unset.
    return std::nullopt;
}

// The search resumes behind the inserted text, so a value that contains the placeholder is not
// expanded again. The placeholder must not be empty, since an empty one is found at every position
// and the loop would not end.
std::string replace_all(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// Makes a caller's value usable as one piece of a path: whatever is not an ASCII letter, a digit
// or one of - . @ _ becomes an underscore, path separators included. For example "a/b:c" gives
// "a_b_c".
std::string sanitize(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
        char32_t c = 0;
        const std::size_t len = util::decode_utf8_at(value, i, c);
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '@' || c == '_';
        out += kept ? static_cast<char>(c) : '_';
        // Stepping by the decoded length makes a character of several bytes yield a single
        // underscore, so "é" gives "_" and not "__".
        i += len;
    }
    // Dots are kept above, so a value of dots alone, such as "..", would still name a directory
    // relative to the path. It becomes "__", while "..a" stays as it is and an empty value stays
    // empty.
    if (!out.empty() && out.find_first_not_of('.') == std::string::npos) out.assign(out.size(), '_');
    return out;
}

// Fills the placeholders of the configured path from the caller's context; {template} and {agent}
// both take the template name. With user "a/b" and template "x", "data/{user}/{agent}.db" becomes
// "data/a_b/x.db".
Result<std::string, std::string> resolve_path(const DuckDbToolConfig& config, const ToolContext& ctx) {
    const std::pair<std::string_view, const std::optional<std::string>*> placeholders[] = {
        {"{template}", &ctx.template_name},
        {"{agent}", &ctx.template_name},
        {"{user}", &ctx.user_id},
        {"{session}", &ctx.session_id},
    };
    std::string path = config.path;
    for (const auto& [placeholder, value] : placeholders) {
        // Only a placeholder that occurs in the path needs its value, so a fixed path resolves
        // with an empty context.
        if (path.find(placeholder) == std::string::npos) continue;
        if (!*value)
            return Err{"duckdb_tool '" + config.name + "': placeholder " + std::string(placeholder) +
                       " requires caller context that is not available"};
        // sanitize also replaces braces, so a user id of "{session}" goes in as "_session_" and is
        // not expanded by the next pass.
        path = replace_all(std::move(path), placeholder, sanitize(**value));
    }
    return path;
}

// Has three outcomes: an error, an empty optional for a file of another kind, and the tool. The
// kind is tested before the record is read, so that another kind's file is not reported as a
// faulty duckdb_tool.
Result<std::optional<DuckDbTool>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    if (parsed->kind != std::optional<std::string>("duckdb_tool")) return std::optional<DuckDbTool>();
    auto config = read_duckdb_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    if (util::is_blank(config->name)) return Err{std::string("duckdb_tool requires a non-empty 'name'")};
    if (util::is_blank(config->path)) return Err{"duckdb_tool '" + config->name + "' requires a 'path'"};
    DuckDbTool tool;
    // The init statements must be taken before the next line moves the record away.
    tool.init = init_statements(config->init);
    tool.config = std::move(*config);
    return std::optional<DuckDbTool>(std::move(tool));
}

Result<std::optional<DuckDbTool>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

namespace {

ToolResult read_only_refusal(const DuckDbToolConfig& config) {
    return ToolResult::failure("duckdb_tool '" + config.name + "' is read-only (readonly: true)");
}

// The box the tool's database runs in, for the database at `path`.
duckdb::BoxSpec spec_of(const DuckDbTool& tool, std::string path) {
    const DuckDbToolConfig& config = tool.config;
    duckdb::BoxSpec spec;
    spec.path = std::move(path);
    spec.init = tool.init;
    // This flag comes from the process-wide duckdb::read_only(), not from the record's readonly.
    // The record's setting is applied per call, in plan_call and in the query request.
    spec.read_only_file = duckdb::read_only();
    // What the model's SQL can reach: the database, and outside it only
    // what the path guard lets tools read below the operator's directories.
    spec.allowed_directories = config.allowed_directories.value_or(std::vector<std::string>{});
    spec.rules = tool_reach()->files.with_allowed(spec.allowed_directories);
    spec.memory_limit_mb = config.memory_limit_mb;
    spec.threads = config.threads;
    return spec;
}

duckdb::BoxLimits limits_of(const DuckDbToolConfig& config) {
    duckdb::BoxLimits limits;
    // Both limits are held between one second and one day: a timeout_secs of 0 becomes 1, and
    // 100000 becomes 86400.
    limits.time_limit = std::chrono::seconds(std::clamp<std::uint64_t>(config.timeout_secs, 1, 86400));
    limits.idle = std::chrono::seconds(std::clamp<std::uint64_t>(config.idle_secs, 1, 86400));
    return limits;
}

// A call as the worker takes it, or the tool's own failure (which a call
// reports only once the database opened: an unknown operation on a file
// that cannot be opened reports why it cannot).
struct Planned {
    std::string path;
    sql_tool::Operation op = sql_tool::Operation::Query;
    Json request;
    // When set, the request is a bare open, and this failure is reported only if that open
    // succeeds.
    std::optional<ToolResult> failure;
};

// Returns an error only when the path cannot be resolved, because then there is no database to
// open. The other failures travel inside the plan.
Result<Planned, ToolResult> plan_call(const DuckDbTool& tool, const ToolContext& ctx, const Json& args) {
    const DuckDbToolConfig& config = tool.config;
    auto failure = [&](const std::string& message) {
        return ToolResult::failure("duckdb_tool '" + config.name + "' error: " + message);
    };
    auto path = resolve_path(config, ctx);
    if (!path) return Err{failure(path.error())};
    // Starting from an open request lets the early returns below leave a plan that opens the
    // database and does nothing more.
    Planned planned{std::move(*path), sql_tool::Operation::Query, Json{{"op", "open"}}, std::nullopt};
    auto op = sql_tool::resolve_operation(operation_of(config.operation), args);
    if (!op) {
        planned.failure = failure(op.error());
        return planned;
    }
    planned.op = *op;
    // An Execute on a read-only tool is stopped here, before its SQL is sent. A Query goes on with
    // the read_only flag, and the worker can still answer that it refused the statement.
    if (config.readonly && *op == sql_tool::Operation::Execute) {
        planned.failure = read_only_refusal(config);
        return planned;
    }
    switch (*op) {
        case sql_tool::Operation::Query: {
            auto sql = sql_tool::arg_string(args, "sql");
            if (!sql) {
                planned.failure = failure("argument 'sql' is required");
                break;
            }
            const std::uint64_t limit = sql_tool::row_limit(config.limit, config.max_rows, args);
            planned.request = Json{{"limit", limit}, {"op", "query"}, {"read_only", config.readonly}, {"sql", *sql}};
            break;
        }
        case sql_tool::Operation::Execute: {
            auto sql = sql_tool::arg_string(args, "sql");
            if (!sql) {
                planned.failure = failure("argument 'sql' is required");
                break;
            }
            planned.request = Json{{"op", "execute"}, {"sql", *sql}};
            break;
        }
        case sql_tool::Operation::Schema: {
            planned.request = Json{{"op", "schema"}};
            // The table is optional; without it the request has no "table" key.
            if (auto table = sql_tool::arg_string(args, "table")) planned.request["table"] = *table;
            break;
        }
    }
    // Only the database's opening comes before the tool's own failure.
    if (planned.failure) planned.request = Json{{"op", "open"}};
    return planned;
}

// The tool's result of the worker's answer.
ToolResult result_of(const DuckDbTool& tool, sql_tool::Operation op, const Result<Json>& answer) {
    auto fail = [&](const std::string& message) {
        return ToolResult::failure("duckdb_tool '" + tool.config.name + "' error: " + message);
    };
    // Failure comes in two layers: the pool gave no answer at all, or the worker answered without
    // "ok" being true. An answer lacking "ok" counts as failed.
    if (!answer) return fail(answer.error());
    const Json& a = *answer;
    if (!a.value("ok", false)) {
        // A read-only tool's query with a statement other than SELECT.
        if (tool.config.readonly && a.value("refused", std::string()) == "statement") return read_only_refusal(tool.config);
        return fail(a.value("error", std::string("the statement failed")));
    }
    switch (op) {
        case sql_tool::Operation::Query: {
            std::vector<std::string> columns;
            for (const auto& c : a.value("columns", Json::array()))
                if (c.is_string()) columns.push_back(c.get<std::string>());
            std::vector<Json> rows;
            for (const auto& r : a.value("rows", Json::array())) rows.push_back(r);
            return sql_tool::query_result(columns, std::move(rows), a.value("has_more", false));
        }
        case sql_tool::Operation::Execute: return sql_tool::execute_result(a.value("changed", std::uint64_t{0}));
        case sql_tool::Operation::Schema: return ToolResult::ok(a.value("text", std::string()));
    }
    return fail("unknown operation");
}

}  // namespace

// Builds what the model is told about the tool. When the path is fixed this also opens the
// database and blocks the calling thread until its schema has been read, within the record's time
// limit.
ToolDefinition definition(const DuckDbTool& tool) {
    const DuckDbToolConfig& config = tool.config;
    ToolDefinition def;
    def.name = config.name;
    def.description = config.description;
    def.parameters = config.parameters.is_object() ? config.parameters : sql_tool::parameter_schema(operation_of(config.operation));
    def.ui = config.ui;
    // A path with a brace may depend on the caller, who is not known here, so the definition goes
    // out without a schema.
    if (config.path.find('{') != std::string::npos) return def;
    auto answer = duckdb::BoxPool::shared().call_blocking(spec_of(tool, config.path), limits_of(config), Json{{"op", "schema"}});
    // A database that cannot be read does not spoil the definition; the description merely lacks
    // the schema, and a later call reports the error.
    if (!answer || !answer->value("ok", false)) return def;
    const std::string schema = answer->value("text", std::string());
    // A schema text starting with "No tables" has nothing to add to the description.
    if (schema.rfind("No tables", 0) == 0) return def;
    if (!util::is_blank(def.description)) def.description += "\n\n";
    def.description += "Database schema:\n" + schema;
    return def;
}

ToolResult run(const DuckDbTool& tool, const ToolContext& ctx, const Json& args) {
    auto planned = plan_call(tool, ctx, args);
    if (!planned) return std::move(planned.error());
    auto answer = duckdb::BoxPool::shared().call_blocking(spec_of(tool, planned->path), limits_of(tool.config),
                                                          std::move(planned->request), ctx.session_id);
    // The planned failure wins only after a successful open. Otherwise result_of reports why the
    // database could not be opened.
    if (planned->failure && answer && answer->value("ok", false)) return std::move(*planned->failure);
    return result_of(tool, planned->op, answer);
}

// Without a context the call fails at once, even for a path that has no placeholders.
boost::asio::awaitable<ToolResult> DuckDbToolHandler::execute(Json) {
    co_return ToolResult::failure("duckdb_tool '" + tool_->config.name +
                                  "' requires caller context (no session/user/agent available)");
}

boost::asio::awaitable<ToolResult> DuckDbToolHandler::execute_in_context(ToolContext ctx, Json args, ProgressSink) {
    // The coroutine works on its own copy of the pointer and does not touch the handler again
    // after the suspension below.
    auto tool = tool_;
    auto planned = plan_call(*tool, ctx, args);
    if (!planned) co_return std::move(planned.error());
    auto answer = co_await duckdb::BoxPool::shared().call(spec_of(*tool, planned->path), limits_of(tool->config),
                                                          std::move(planned->request), ctx.session_id);
    if (planned->failure && answer && answer->value("ok", false)) co_return std::move(*planned->failure);
    co_return result_of(*tool, planned->op, answer);
}

}  // namespace corvane::tools::duckdb_tool
