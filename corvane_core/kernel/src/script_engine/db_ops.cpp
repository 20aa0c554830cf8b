// DuckDB host operations on databases named by path templates.
#include "corvane/duckdb/access.hpp"
#include "corvane/script_engine/host.hpp"
#include "corvane/util/json.hpp"
#include "on_pool.hpp"

namespace corvane::script_engine {
namespace {

// Expands the template before anything is opened, so a placeholder without a value fails without
// touching a database. Each operation below calls this anew and keeps the connection only for its
// own duration.
HostResult<duckdb::SharedConnectionPtr> connect(const ScriptCallContext& ctx, std::string_view db) {
    auto path = ctx.expand_placeholders(db);
    if (!path.ok()) return Err{path.error()};
    auto conn = duckdb::open_shared_connection(*path);
    if (!conn.ok()) return Err{conn.error()};
    return std::move(*conn);
}

}  // namespace

HostResult<Json> host_db_query(const ScriptCallContext& ctx, std::string_view db, std::string_view sql,
                               std::int64_t limit) {
    // Opening and querying both happen inside the pool job. It captures by reference, so it relies
    // on the arguments and the context outliving the job.
    return on_blocking_pool([&]() -> HostResult<Json> {
        auto conn = connect(ctx, db);
        if (!conn.ok()) return Err{conn.error()};
        // The limit is raised to 1 before the cast: -1 cast directly to an unsigned size would ask
        // for nearly unlimited rows.
        auto rows = duckdb::query_json(**conn, sql, static_cast<std::size_t>(std::max<std::int64_t>(limit, 1)));
        if (!rows.ok()) return Err{rows.error()};
        Json out = Json::object();
        out["columns"] = rows->columns;
        // Counts the rows in this answer, not the rows that match; "has_more" tells whether the
        // limit cut them off.
        out["count"] = rows->rows.size();
        out["has_more"] = rows->has_more;
        // Set up front so that a query without rows gives [] and not null.
        out["rows"] = Json::array();
        for (auto& row : rows->rows) out["rows"].push_back(std::move(row));
        return out;
    });
}

// Returns the count that execute_sql reports, and takes no row limit.
HostResult<std::uint64_t> host_db_execute(const ScriptCallContext& ctx, std::string_view db, std::string_view sql) {
    return on_blocking_pool([&]() -> HostResult<std::uint64_t> {
        auto conn = connect(ctx, db);
        if (!conn.ok()) return Err{conn.error()};
        auto count = duckdb::execute_sql(**conn, sql);
        if (!count.ok()) return Err{count.error()};
        return *count;
    });
}

// The optional table goes to describe_schema as it is, and the description comes back as text.
HostResult<std::string> host_db_schema(const ScriptCallContext& ctx, std::string_view db,
                                       const std::optional<std::string>& table) {
    return on_blocking_pool([&]() -> HostResult<std::string> {
        auto conn = connect(ctx, db);
        if (!conn.ok()) return Err{conn.error()};
        auto text = duckdb::describe_schema(**conn, table);
        if (!text.ok()) return Err{text.error()};
        return std::move(*text);
    });
}

}  // namespace corvane::script_engine
