#include "index_check.hpp"

#include <algorithm>

#include "corvane/duckdb/sql_text.hpp"

namespace corvane::duckdb::detail {
namespace {

// Rows of two names (a schema's and its table's or index's), quoted and
// joined, with the third column as it stands when there is one.
struct Named {
    std::string name;
    std::string text;
};
Result<std::vector<Named>> named_rows(Connection& conn, std::string_view sql) {
    auto rows = conn.query(sql);
    if (!rows.ok()) return Err{rows.error()};
    std::vector<Named> out;
    while (rows->next()) {
        auto schema = rows->text(0);
        auto name = rows->text(1);
        if (!schema || !name) continue;
        Named row{quoted_name(*schema) + "." + quoted_name(*name), {}};
        if (rows->column_count() > 2) {
            auto text = rows->text(2);
            if (!text) continue;
            row.text = *text;
        }
        out.push_back(std::move(row));
    }
    if (auto failed = rows->fetch_error()) return Err{*failed};
    return out;
}

Result<void> look_up_every_key(Connection& conn, const std::string& table) {
    if (auto r = conn.execute_batch("BEGIN TRANSACTION"); !r.ok()) return r;
    auto inserted = conn.execute("INSERT INTO " + table + " SELECT * FROM " + table + " ON CONFLICT DO NOTHING");
    auto ended = conn.execute_batch("ROLLBACK");
    if (!inserted.ok()) return Err{inserted.error()};
    if (!ended.ok()) return ended;
    if (inserted.value() != 0)
        return Err{"the keys of " + table + " miss " + std::to_string(inserted.value()) + " of its rows"};
    return {};
}

// Dropped and made again as two statements: DuckDB 1.4 ends the process
// at a later write when both are in one transaction. Should the making
// fail, the store's own open makes the index again ("IF NOT EXISTS").
Result<void> make_again(Connection& conn, const Named& index) {
    if (auto r = conn.execute_batch("DROP INDEX " + index.name); !r.ok()) return r;
    return conn.execute_batch(index.text);
}

}  // namespace

Result<void> read_indexes_whole(Connection& conn, const std::vector<std::string>& tables) {
    auto keyed = named_rows(conn,
                            "SELECT DISTINCT schema_name, table_name FROM duckdb_constraints() "
                            "WHERE database_name = current_database() AND constraint_type IN ('PRIMARY KEY', 'UNIQUE') "
                            "ORDER BY 1, 2");
    if (!keyed.ok()) return Err{keyed.error()};
    for (const auto& table : keyed.value())
        if (std::find(tables.begin(), tables.end(), table.name) != tables.end())
            if (auto r = look_up_every_key(conn, table.name); !r.ok()) return r;
    auto indexes = named_rows(conn,
                              "SELECT schema_name, index_name, sql FROM duckdb_indexes() "
                              "WHERE database_name = current_database() AND sql IS NOT NULL ORDER BY 1, 2");
    if (!indexes.ok()) return Err{indexes.error()};
    for (const auto& index : indexes.value())
        if (auto r = make_again(conn, index); !r.ok()) return r;
    return {};
}

}  // namespace corvane::duckdb::detail
