// Running a model's SQL once each statement passed its check.
#include "corvane/duckdb/model_sql.hpp"

#include "read_rows.hpp"

namespace corvane::duckdb {
namespace {

// Success here means at least one statement, which both callers rely on when they use back() or
// size(). Text that parses to nothing gives the error `none`, so each caller words it its own way.
Result<std::vector<std::string>, ModelSqlError> statements_of(Connection& conn, std::string_view sql, const char* none) {
    auto statements = model_statements(conn, sql);
    if (!statements) return Err{ModelSqlError{statements.error()}};
    if (statements->empty()) return Err{ModelSqlError{none}};
    return std::move(*statements);
}

}  // namespace

Result<QueryRows, ModelSqlError> run_model_query(Connection& conn, std::string_view sql, std::size_t limit, bool read_only) {
    auto statements = statements_of(conn, sql, "no statement to run");
    if (!statements) return Err{statements.error()};
    // Nothing runs unless every statement may: a query's statements change nothing another needs.
    for (const auto& statement : *statements)
        if (auto allowed = check_model_statement(conn, statement, ModelSqlUse::Read); !allowed) return Err{allowed.error()};
    // The checks above have finished by now, so a refused statement returns with no transaction
    // left open.
    if (read_only)
        if (auto begin = conn.execute_batch("BEGIN TRANSACTION READ ONLY"); !begin) return Err{ModelSqlError{begin.error()}};
    // Errors in here return from the lambda and not from the function, so the ROLLBACK below runs
    // on failure as well as success.
    auto run = [&]() -> Result<QueryRows> {
        for (std::size_t i = 0; i + 1 < statements->size(); ++i) {
            auto done = conn.query((*statements)[i]);
            if (!done) return Err{done.error()};
        }
        auto stmt = conn.prepare(statements->back());
        if (!stmt) return Err{stmt.error()};
        auto res = stmt->execute_streaming();
        if (!res) return Err{res.error()};
        // The result is streamed, so its rows are read while the transaction is still open.
        return detail::read_rows(*res, limit);
    };
    auto rows = run();
    if (read_only) (void)conn.execute_batch("ROLLBACK");
    if (!rows) return Err{ModelSqlError{rows.error()}};
    return std::move(*rows);
}

Result<std::uint64_t, ModelSqlError> run_model_execute(Connection& conn, std::string_view sql) {
    auto statements = statements_of(conn, sql, "empty SQL");
    if (!statements) return Err{statements.error()};
    std::uint64_t changed = 0;
    for (const auto& statement : *statements) {
        // Checked just before it runs, not all up front: in "CREATE TABLE t (i INT); INSERT INTO t
        // VALUES (1)" the INSERT can only be planned once t exists.
        if (auto allowed = check_model_statement(conn, statement, ModelSqlUse::Write); !allowed) return Err{allowed.error()};
        auto stmt = conn.prepare(statement);
        if (!stmt) return Err{ModelSqlError{stmt.error()}};
        auto res = stmt->execute();
        if (!res) return Err{ModelSqlError{res.error()}};
        changed = res->rows_changed();
    }
    // The count is given for a single statement. Two INSERTs of 3 and 4 rows return 0, not 4 or 7.
    return statements->size() == 1 ? changed : std::uint64_t{0};
}

}  // namespace corvane::duckdb
