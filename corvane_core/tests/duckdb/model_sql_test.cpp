// Which statements of a model's SQL run, as DuckDB parses and plans them.
#include <gtest/gtest.h>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/model_sql.hpp"
#include "corvane/util/json.hpp"

using namespace corvane;
using corvane::duckdb::ModelSqlUse;

namespace {

// A fresh in-memory database for each test. The view and the macro put a table function behind
// another name, so a check that only looked at the text of a statement would let them through.
// They are made with execute_batch, which does not go through the check under test.
struct Db {
    duckdb::Connection conn = duckdb::connect(":memory:").value();
    Db() {
        EXPECT_TRUE(conn.execute_batch("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2); "
                                       "CREATE VIEW logging_view AS SELECT * FROM enable_logging(); "
                                       "CREATE MACRO settings_of() AS TABLE SELECT * FROM duckdb_settings()"));
    }
    // "read", "write" (also a change), or "no" with the start of why.
    std::string verdict(const std::string& sql) {
        // Read is tried first because it is the narrower use: "write" therefore means refused as a
        // read but allowed as a change. When both are refused, the reason given is the one from
        // the second check.
        auto read = duckdb::check_model_statement(conn, sql, ModelSqlUse::Read);
        if (read) return "read";
        auto write = duckdb::check_model_statement(conn, sql, ModelSqlUse::Write);
        if (write) return "write";
        // Cuts the message before " is not allowed", so "the statement SET is not allowed" becomes
        // "no: the statement SET". A message without these words, such as an IO error, is kept
        // whole, because find then returns npos.
        return "no: " + write.error().message.substr(0, write.error().message.find(" is not allowed"));
    }
};

}  // namespace

// The cases share one database and are only checked, not run. That is why statements on t can
// follow DROP TABLE t in the list and still be planned.
TEST(ModelSql, EachStatementByWhatDuckDbMakesOfIt) {
    Db db;
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT 1", "read"},
        {"SELECT a FROM t WHERE a IN (SELECT a FROM t) ORDER BY a", "read"},
        {"WITH x AS (SELECT * FROM range(3)) SELECT count(*) FROM x", "read"},
        {"SELECT * FROM information_schema.tables", "read"},
        {"SELECT * FROM read_csv('no-such-file.csv')", "no: IO Error"},  // planned: the reader looks for its file
        {"SELECT * FROM (SELECT * FROM t) s, generate_series(1, 3)", "read"},
        {"INSERT INTO t VALUES (3)", "write"},
        {"UPDATE t SET a = a + 1", "write"},
        {"DELETE FROM t", "write"},
        {"CREATE TABLE u AS SELECT * FROM t", "write"},
        {"CREATE VIEW v AS SELECT * FROM t", "write"},
        {"CREATE SEQUENCE s", "write"},
        {"CREATE MACRO twice(x) AS x * 2", "write"},
        {"ALTER TABLE t ADD COLUMN b INTEGER", "write"},
        {"DROP TABLE t", "write"},
        {"SET threads = 1", "no: the statement SET"},
        {"PRAGMA enable_profiling = 'json'", "no: the statement SET"},
        {"PRAGMA table_info('t')", "read"},  // DuckDB makes it the query of pragma_table_info
        {"CALL enable_logging()", "no: the statement CALL"},
        {"SELECT * FROM enable_logging()", "no: the table function enable_logging"},
        {"SELECT * FROM range(3), (SELECT * FROM disable_logging())", "no: the table function disable_logging"},
        {"SELECT * FROM logging_view", "no: the table function enable_logging"},
        {"SELECT * FROM settings_of()", "no: the table function duckdb_settings"},
        {"INSERT INTO t SELECT 1 FROM enable_logging()", "no: the table function enable_logging"},
        {"SELECT * FROM duckdb_secrets()", "no: the table function duckdb_secrets"},
        {"SELECT * FROM duckdb_logs", "no: the table function duckdb_logs"},
        {"SELECT * FROM duckdb_extensions()", "no: the table function duckdb_extensions"},
        {"SELECT * FROM query('SELECT 1')", "read"},  // planned as the query it names
        {"SELECT * FROM query('SELECT * FROM enable_logging()')", "no: the table function enable_logging"},
        {"SELECT * FROM json_execute_serialized_sql('x')", "no"},
        {"CHECKPOINT", "no: the statement CALL"},
        {"CREATE SECRET s1 (TYPE http, BEARER_TOKEN 'x')", "no: the operation CREATE_SECRET"},
        {"CREATE PERSISTENT SECRET s2 (TYPE http, BEARER_TOKEN 'x')", "no: the operation CREATE_SECRET"},
        {"DROP SECRET s1", "no: DROP SECRET"},
        {"ATTACH 'other.duckdb' AS o", "no: the statement ATTACH"},
        {"DETACH o", "no: the statement DETACH"},
        {"COPY t TO 'out.csv'", "no: the statement COPY"},
        {"COPY t FROM 'in.csv'", "no: the statement COPY"},
        {"EXPORT DATABASE 'dump'", "no: the statement EXPORT"},
        {"IMPORT DATABASE 'dump'", "no: IO Error"},  // DuckDB reads its files (through the guard) as it parses
        {"INSTALL httpfs", "no: the statement LOAD"},
        {"LOAD httpfs", "no: the statement LOAD"},
        {"BEGIN TRANSACTION", "no: the statement TRANSACTION"},
        {"EXPLAIN SELECT 1", "no: the statement EXPLAIN"},
        {"PREPARE p AS SELECT 1", "no: the statement PREPARE"},
        {"SET VARIABLE x = 1", "no: the statement SET"},
        {"VACUUM", "no: the statement VACUUM"},
        {"RESET threads", "no: the statement SET"},
    };
    for (const auto& [sql, verdict] : cases) {
        const std::string got = db.verdict(sql);
        // Only as much of the verdict is compared as the case spells out: "no" accepts any reason,
        // and "no: IO Error" any text after it.
        EXPECT_EQ(got.substr(0, std::string(verdict).size()), verdict) << sql << ": " << got;
    }
    // Nothing of what was refused ran.
    EXPECT_EQ(db.conn.query_count("SELECT count(*) FROM duckdb_secrets()").value(), 0);
    // The statements judged "write" did not run either: DELETE FROM t and DROP TABLE t are among
    // them, and t still has its two rows.
    EXPECT_EQ(db.conn.query_count("SELECT count(*) FROM t").value(), 2);
}

TEST(ModelSql, AQueryRunsItsStatementsOnlyWhenEveryOneMay) {
    Db db;
    // Both statements run but the rows of the last one come back: column b with one row for each
    // row of t, and nothing of the 41.
    auto rows = duckdb::run_model_query(db.conn, "SELECT 41 AS a; SELECT a + 1 AS b FROM t ORDER BY a", 10, false);
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(rows->columns, std::vector<std::string>{"b"});
    EXPECT_EQ(rows->rows.size(), 2u);
    // The refused statement stands second on purpose. All statements are judged before the result
    // is given, and the two rows counted below show that the DELETE had no effect.
    auto mixed = duckdb::run_model_query(db.conn, "SELECT 1; DELETE FROM t", 10, false);
    ASSERT_FALSE(mixed);
    EXPECT_NE(mixed.error().message.find("a query runs SELECT statements only"), std::string::npos) << mixed.error().message;
    EXPECT_TRUE(mixed.error().statement_kind);
    EXPECT_EQ(db.conn.query_count("SELECT count(*) FROM t").value(), 2);
    // Blanks and a semicolon parse to no statement at all, which is an error of its own and not an
    // empty result. run_model_execute words the same case differently, as the last check shows.
    EXPECT_EQ(duckdb::run_model_query(db.conn, " ; ", 10, false).error().message, "no statement to run");
    // A change runs statement by statement: a later one may use what an earlier one made.
    auto changed = duckdb::run_model_execute(db.conn, "CREATE TABLE n (x INTEGER); INSERT INTO n VALUES (1), (2)");
    ASSERT_TRUE(changed) << changed.error().message;
    // For this text of two statements the count is 0 although its INSERT adds two rows; the single
    // INSERT below reports its 1 row.
    EXPECT_EQ(*changed, 0u);
    EXPECT_EQ(duckdb::run_model_execute(db.conn, "INSERT INTO n VALUES (3)").value(), 1u);
    // Unlike a query, a change is not judged as a whole first: 4 is inserted, SET is refused, and
    // 5 is never reached. Nothing is rolled back, so n holds 1, 2, 3 and 4.
    auto stopped = duckdb::run_model_execute(db.conn, "INSERT INTO n VALUES (4); SET threads = 1; INSERT INTO n VALUES (5)");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(db.conn.query_count("SELECT count(*) FROM n").value(), 4);  // the statements before the refused one ran
    EXPECT_EQ(duckdb::run_model_execute(db.conn, ";").error().message, "empty SQL");
}
