#include "corvane_tools/sql/sql_tool.hpp"

#include <map>

#include <fmt/format.h>

#include "corvane/platform/env.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/sql/sql_common.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"

namespace corvane::tools::sql_tool {
namespace {

namespace asio = boost::asio;
using sql_client::Backend;

std::optional<Operation> operation_of(const std::optional<SqlOperation>& op) {
    if (!op) return std::nullopt;
    switch (*op) {
        case SqlOperation::Query: return Operation::Query;
        case SqlOperation::Execute: return Operation::Execute;
        case SqlOperation::Schema: return Operation::Schema;
    }
    return std::nullopt;
}

// The registry of pools, by URL, and the one lock under which a missing
// pool is made.
struct PoolRegistry {
    async::FairSemaphore lock{1};
    std::map<std::string, std::shared_ptr<sql_client::Pool>> pools;
};

PoolRegistry& registry() {
    static PoolRegistry r;
    return r;
}

struct QueryOutcome {
    std::vector<std::string> columns;
    std::vector<Json> rows;
    bool has_more = false;
};

// One statement's rows through the pool; with `read_only`, inside a
// read-only transaction that is rolled back after the rows are read.
asio::awaitable<Result<QueryOutcome>> run_query(sql_client::Pool& pool, const std::string& sql, std::uint64_t limit,
                                                bool read_only) {
    auto lease = co_await pool.acquire();
    if (!lease) co_return Err{lease.error()};
    sql_client::Connection& conn = **lease;
    if (read_only) {
        const char* begin = conn.backend() == Backend::Postgres ? "BEGIN READ ONLY" : "START TRANSACTION READ ONLY";
        if (auto started = co_await conn.execute(begin); !started) co_return Err{started.error()};
    }
    auto rows = co_await conn.query(sql, static_cast<std::size_t>(limit));
    if (read_only) (void)co_await conn.execute("ROLLBACK");
    if (!rows) co_return Err{rows.error()};
    QueryOutcome out;
    if (!rows->rows.empty())
        for (const auto& c : rows->columns) out.columns.push_back(c.name);
    for (const auto& row : rows->rows) out.rows.push_back(row_to_json(rows->columns, row));
    out.has_more = rows->has_more;
    co_return out;
}

std::string text_member(const Json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

asio::awaitable<Result<std::string>> schema(sql_client::Pool& pool, SqlDialect dialect,
                                            const std::optional<std::string>& filter) {
    const bool pg = dialect == SqlDialect::Postgres;
    const std::string in_schema = pg ? "table_schema = 'public'" : "table_schema = DATABASE()";
    auto tables = co_await run_query(
        pool, "SELECT table_name, table_type FROM information_schema.tables WHERE " + in_schema + " ORDER BY table_name",
        10000, false);
    if (!tables) co_return Err{tables.error()};
    const std::string none =
        filter ? "No table named '" + *filter + "' in the database." : std::string("No tables in the database yet.");
    if (tables->rows.empty()) co_return none;
    auto columns = co_await run_query(pool,
                                      "SELECT table_name, column_name, data_type, is_nullable, column_default FROM "
                                      "information_schema.columns WHERE " +
                                          in_schema + " ORDER BY table_name, ordinal_position",
                                      100000, false);
    if (!columns) co_return Err{columns.error()};
    std::map<std::string, std::vector<const Json*>> by_table;
    for (const Json& row : columns->rows) {
        auto it = row.find("table_name");
        if (it != row.end() && it->is_string()) by_table[it->get<std::string>()].push_back(&row);
    }
    std::string lines;
    std::size_t listed = 0;
    for (const Json& table : tables->rows) {
        const std::string name = text_member(table, "table_name");
        if (filter && name != *filter) continue;
        ++listed;
        lines += "  " + name + " (" + text_member(table, "table_type") + ")\n";
        for (const Json* column : by_table[name]) {
            const std::string nullable = text_member(*column, "is_nullable");
            std::string line = "    " + text_member(*column, "column_name") + " " + text_member(*column, "data_type");
            if (nullable == "NO" || nullable == "no") line += " NOT NULL";
            if (auto d = column->find("column_default"); d != column->end() && d->is_string())
                line += " DEFAULT " + d->get<std::string>();
            lines += line + "\n";
        }
    }
    if (listed == 0) co_return none;
    co_return fmt::format("{} table(s):\n{}", listed, lines);
}

}  // namespace

Result<std::optional<SqlTool>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    if (parsed->kind != std::optional<std::string>("sql_tool")) return std::optional<SqlTool>();
    auto config = read_sql_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    if (util::is_blank(config->name)) return Err{std::string("sql_tool requires a non-empty 'name'")};
    if (!config->url_env && !config->url) return Err{"sql_tool '" + config->name + "' requires 'url_env' or 'url'"};
    SqlTool tool;
    tool.init = init_statements(config->init);
    tool.config = std::move(*config);
    return std::optional<SqlTool>(std::move(tool));
}

Result<std::optional<SqlTool>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

ToolDefinition definition(const SqlTool& tool) {
    ToolDefinition def;
    def.name = tool.config.name;
    def.description = tool.config.description;
    def.parameters =
        tool.config.parameters.is_object() ? tool.config.parameters : parameter_schema(operation_of(tool.config.operation));
    def.ui = tool.config.ui;
    return def;
}

Result<std::string, std::string> resolve_url(const SqlToolConfig& config) {
    if (config.url_env) {
        auto value = platform::get_env(*config.url_env);
        if (!value) return Err{"sql_tool: env '" + *config.url_env + "' is not set"};
        return *value;
    }
    if (config.url) return config.url->text;
    return Err{std::string("sql_tool: no connection URL configured")};
}

asio::awaitable<Result<std::shared_ptr<sql_client::Pool>, std::string>> pool_for(const std::string& url,
                                                                                 const std::vector<std::string>& init) {
    auto& reg = registry();
    async::SemaphorePermit held = co_await reg.lock.acquire();
    if (auto it = reg.pools.find(url); it != reg.pools.end()) co_return it->second;
    auto pool = co_await sql_client::Pool::create(url, sql_client::pool_settings());
    if (!pool) co_return Err{"connect failed: " + sql_client::scrub(pool.error(), url)};
    for (const auto& statement : init) {
        auto lease = co_await (*pool)->acquire();
        if (!lease) co_return Err{"init failed: " + sql_client::scrub(lease.error(), url)};
        if (auto ran = co_await (*lease)->execute(statement); !ran)
            co_return Err{"init failed: " + sql_client::scrub(ran.error(), url)};
    }
    reg.pools[url] = *pool;
    co_return std::move(*pool);
}

asio::awaitable<ToolResult> execute(const SqlTool& tool, const Json& args) {
    const SqlToolConfig& config = tool.config;
    auto url = resolve_url(config);
    auto fail = [&](const std::string& message) {
        return ToolResult::failure("sql_tool '" + config.name + "' error: " +
                                   (url ? sql_client::scrub(message, *url) : message));
    };
    if (!url) co_return fail(url.error());
    auto pool = co_await pool_for(*url, tool.init);
    if (!pool) co_return fail(pool.error());
    auto op = resolve_operation(operation_of(config.operation), args);
    if (!op) co_return fail(op.error());
    if (config.readonly && *op == Operation::Execute)
        co_return ToolResult::failure("sql_tool '" + config.name + "' is read-only (readonly: true)");
    sql_client::Pool& p = **pool;
    switch (*op) {
        case Operation::Query: {
            auto sql = arg_string(args, "sql");
            if (!sql) co_return fail("argument 'sql' is required");
            auto rows = co_await run_query(p, *sql, row_limit(config.limit, config.max_rows, args), config.readonly);
            if (!rows) co_return fail(rows.error());
            co_return query_result(rows->columns, std::move(rows->rows), rows->has_more);
        }
        case Operation::Execute: {
            auto sql = arg_string(args, "sql");
            if (!sql) co_return fail("argument 'sql' is required");
            const auto backend = sql_client::backend_of(*url).value_or(Backend::Postgres);
            const auto statements = split_statements(*sql, backend);
            if (statements.empty()) co_return fail("empty SQL");
            std::uint64_t total = 0;
            for (const auto& statement : statements) {
                auto lease = co_await p.acquire();
                if (!lease) co_return fail(lease.error());
                auto affected = co_await (*lease)->execute(statement);
                if (!affected) co_return fail(affected.error());
                total += *affected;
            }
            co_return execute_result(total);
        }
        case Operation::Schema: {
            auto text = co_await schema(p, config.dialect, arg_string(args, "table"));
            if (!text) co_return fail(text.error());
            co_return ToolResult::ok(std::move(*text));
        }
    }
    co_return fail("unknown operation");
}

asio::awaitable<ToolResult> SqlToolHandler::execute(Json args) {
    auto tool = tool_;
    co_return co_await sql_tool::execute(*tool, args);
}

}  // namespace corvane::tools::sql_tool
