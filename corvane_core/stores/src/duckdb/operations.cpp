/*
 * Describes the main schema as text and runs caller-supplied SQL, either for rows or for a count
 * of changed rows. The public functions take the SharedConnection's lock first and hold it until
 * they return, so a streamed result is read to its end or its limit before another caller gets the
 * connection. Queries with several statements take one of two paths: prepared one by one as they
 * run, or, for select_only, all prepared and checked first and then run in a read-only
 * transaction. Failures come back as error values, and a statement that fails stops those after
 * it.
 */
#include <map>

#include <fmt/format.h>

#include "corvane/duckdb/access.hpp"
#include "corvane/util/json.hpp"
#include "read_rows.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/util/text.hpp"

namespace corvane::duckdb {
namespace {

// Both fields are as information_schema spells them, for example "orders" and "BASE TABLE", or
// "VIEW" for a view.
struct TableRow {
    std::string name;
    std::string type;
};

// The name is bound as a parameter, so a quote in it cannot alter the SQL. A name that matches
// nothing gives an empty list and no error.
Result<std::vector<TableRow>> list_tables(Connection& conn, const std::optional<std::string>& table) {
    auto res = table ? conn.query("SELECT table_name, table_type FROM information_schema.tables "
                                  "WHERE table_schema = 'main' AND table_name = ?",
                                  {*table})
                     : conn.query("SELECT table_name, table_type FROM information_schema.tables "
                                  "WHERE table_schema = 'main' ORDER BY table_name");
    if (!res.ok()) return Err{res.error()};
    std::vector<TableRow> out;
    while (res->next()) {
        auto name = res->text(0);
        if (!name.ok()) return Err{name.error()};
        auto type = res->text(1);
        if (!type.ok()) return Err{type.error()};
        out.push_back({std::move(name.value()), std::move(type.value())});
    }
    // next() also returns false when fetching fails, so the end of the loop alone does not prove
    // that the list is complete.
    if (res->fetch_error()) return Err{*res->fetch_error()};
    return out;
}

// Appends to `out` as it reads, so an error can leave some of the columns there. describe_schema()
// drops the whole text in that case.
Result<void> describe_columns(Connection& conn, const std::string& table, std::string& out) {
    auto res = conn.query(
        "SELECT column_name, data_type, is_nullable, column_default FROM information_schema.columns "
        "WHERE table_schema = 'main' AND table_name = ? ORDER BY ordinal_position",
        {table});
    if (!res.ok()) return Err{res.error()};
    while (res->next()) {
        auto name = res->text(0);
        auto type = res->text(1);
        auto nullable = res->text(2);
        // A column without a default has NULL here, which is an ordinary value and no error, hence
        // opt_text().
        auto def = res->opt_text(3);
        // The four reads are tested together before any value() below is used. The first error in
        // column order is returned.
        for (const std::string* e : {name.ok() ? nullptr : &name.error(), type.ok() ? nullptr : &type.error(),
                                     nullable.ok() ? nullptr : &nullable.error(), def.ok() ? nullptr : &def.error()})
            if (e) return Err{*e};
        // A column gives a line such as "    id INTEGER NOT NULL DEFAULT 0", indented below its
        // table.
        out += "    " + name.value() + " " + type.value();
        if (nullable.value() == "NO") out += " NOT NULL";
        if (def.value()) out += " DEFAULT " + *def.value();
        out += "\n";
    }
    if (res->fetch_error()) return Err{*res->fetch_error()};
    return {};
}

}  // namespace

Result<std::string> describe_schema(SharedConnection& shared, const std::optional<std::string>& table) {
    auto conn = shared.lock();
    auto tables = list_tables(*conn, table);
    if (!tables.ok()) return Err{tables.error()};
    // Finding no table is an answer and not a failure, so a sentence for the reader is returned as
    // a success.
    if (tables->empty()) {
        if (table) return "No table named '" + *table + "' in the database.";
        return std::string("No tables in the database yet.");
    }
    std::string out = std::to_string(tables->size()) + " table(s):\n";
    for (const auto& t : *tables) {
        out += "  " + t.name + " (" + t.type + ")\n";
        if (auto r = describe_columns(*conn, t.name, out); !r.ok()) return Err{r.error()};
    }
    return out;
}

namespace {

using detail::read_rows;

// Runs prepared statements in order, the last for its rows.
Result<QueryRows> run_prepared(std::vector<Statement>& statements, std::size_t limit) {
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty list. back()
    // below still needs at least one statement, which the callers make sure of.
    for (std::size_t i = 0; i + 1 < statements.size(); ++i)
        if (auto r = statements[i].execute(); !r.ok()) return Err{r.error()};
    auto res = statements.back().execute_streaming();
    if (!res.ok()) return Err{res.error()};
    return read_rows(*res, limit);
}

// The same, each prepared only once those before it have run, so that a
// statement may use what an earlier one made.
Result<QueryRows> run_statements(const ExtractedStatements& statements, std::size_t limit) {
    // Receives just the last statement, since run_prepared() takes a list. The earlier ones have
    // been executed by then.
    std::vector<Statement> one;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        // Preparing looks up the names a statement uses: in "CREATE TEMP TABLE t AS SELECT 1;
        // SELECT * FROM t" the second can be prepared only after the first has run.
        auto stmt = statements.prepare(i);
        if (!stmt.ok()) return Err{stmt.error()};
        if (i + 1 < statements.size()) {
            if (auto r = stmt->execute(); !r.ok()) return Err{r.error()};
            continue;
        }
        one.push_back(std::move(*stmt));
    }
    return run_prepared(one, limit);
}

}  // namespace

// The text is prepared as one statement and nothing looks at its kind. query_statements() is the
// way in for several statements or for SELECT only.
Result<QueryRows> query_json(SharedConnection& shared, std::string_view sql, std::size_t limit) {
    auto conn = shared.lock();
    auto stmt = conn->prepare(sql);
    if (!stmt.ok()) return Err{stmt.error()};
    auto res = stmt->execute_streaming();
    if (!res.ok()) return Err{res.error()};
    return read_rows(*res, limit);
}

Result<std::optional<QueryRows>> query_statements(SharedConnection& shared, std::string_view sql, std::size_t limit,
                                                  bool select_only) {
    // There are three outcomes: an error, the rows, or an empty optional when select_only meets a
    // statement that is not a SELECT.
    auto conn = shared.lock();
    auto statements = conn->extract(sql);
    if (!statements.ok()) return Err{statements.error()};
    if (statements->size() == 0) return Err{std::string("no statement to run")};
    if (!select_only) {
        auto rows = run_statements(*statements, limit);
        if (!rows.ok()) return Err{rows.error()};
        return std::optional<QueryRows>(std::move(*rows));
    }
    // Everything is prepared before anything runs, so if the third statement is an INSERT, the two
    // SELECTs before it have not run either.
    std::vector<Statement> prepared;
    for (std::size_t i = 0; i < statements->size(); ++i) {
        auto stmt = statements->prepare(i);
        if (!stmt.ok()) return Err{stmt.error()};
        if (stmt->type() != DUCKDB_STATEMENT_TYPE_SELECT) return std::optional<QueryRows>();
        prepared.push_back(std::move(*stmt));
    }
    // A statement's kind does not rule out side effects of the functions it calls, so DuckDB
    // itself is told to allow no writes.
    if (auto begin = conn->execute_batch("BEGIN TRANSACTION READ ONLY"); !begin.ok()) return Err{begin.error()};
    // Rows are read to the end or the limit here, before the ROLLBACK ends the transaction they
    // stream from. Its error is looked at after the ROLLBACK, so the connection is not left inside
    // a transaction.
    auto rows = run_prepared(prepared, limit);
    (void)conn->execute_batch("ROLLBACK");
    if (!rows.ok()) return Err{rows.error()};
    return std::optional<QueryRows>(std::move(*rows));
}

Result<std::uint64_t> execute_sql(SharedConnection& shared, std::string_view sql) {
    auto conn = shared.lock();
    auto statements = conn->extract(sql);
    if (!statements.ok()) return Err{statements.error()};
    if (statements->size() == 0) return Err{std::string("empty SQL")};
    // A single statement is prepared on its own because its result carries the number of changed
    // rows. A batch gives no such number, so several statements return 0.
    if (statements->size() == 1) {
        auto stmt = statements->prepare(0);
        if (!stmt.ok()) return Err{stmt.error()};
        auto res = stmt->execute();
        if (!res.ok()) return Err{res.error()};
        return res->rows_changed();
    }
    if (auto r = conn->execute_batch(sql); !r.ok()) return Err{r.error()};
    return std::uint64_t{0};
}

}  // namespace corvane::duckdb
