// Cached statements stay correct as their tables grow past what they held
// when the statement was first planned; one DuckDB must bind again at every
// run (a parameter whose type it cannot settle, a value of another type) is
// told apart and counted.
#include <gtest/gtest.h>

#include "corvane/duckdb/connection.hpp"

using namespace corvane::duckdb;

namespace {

std::vector<std::string> rows_of(Connection& conn, const std::string& sql) {
    auto r = conn.query_cached(sql);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    std::vector<std::string> out;
    if (!r.ok()) return out;
    while (r->next()) {
        auto a = r->text(0);
        auto b = r->text(1);
        out.push_back((a.ok() ? *a : "?") + "|" + (b.ok() ? *b : "?"));
    }
    return out;
}

TEST(CachedPlans, SortedAndGroupedListingsFirstRunOnSmallerTables) {
    struct Case {
        const char* seed;  // rows present when the statements are first run
        const char* sql;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", "SELECT name, spec FROM t ORDER BY name",
         {"a-name-longer-than-inline|{\"v\":1,\"text\":\"abcdefghijklmnop\"}", "ab|x", "short|y"}},
        {"", "SELECT name, spec FROM t ORDER BY id DESC LIMIT 10",
         {"a-name-longer-than-inline|{\"v\":1,\"text\":\"abcdefghijklmnop\"}", "short|y", "ab|x"}},
        {"", "SELECT name, CAST(count(*) AS VARCHAR) FROM t GROUP BY name ORDER BY name",
         {"a-name-longer-than-inline|1", "ab|1", "short|1"}},
        {"('ab', 'x', 1)", "SELECT name, CAST(id AS VARCHAR) FROM t ORDER BY name",
         {"a-name-longer-than-inline|100000000000", "ab|1", "short|2"}},
        {"('ab', 'x', 1)", "SELECT CAST(id AS VARCHAR), spec FROM t ORDER BY id DESC",
         {"100000000000|{\"v\":1,\"text\":\"abcdefghijklmnop\"}", "2|y", "1|x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // The process's in-memory database is one while any connection to it
        // lives (another test may hold one): each case starts its own table.
        auto conn = connect(kInMemoryPath, AccessMode::ReadWrite).value();
        ASSERT_TRUE(conn.execute_batch("CREATE OR REPLACE TABLE t(name VARCHAR, spec VARCHAR, id BIGINT)").ok());
        if (*c.seed) {
            ASSERT_TRUE(conn.execute_batch(std::string("INSERT INTO t VALUES ") + c.seed).ok());
        }
        (void)rows_of(conn, c.sql);
        if (!*c.seed) {
            ASSERT_TRUE(conn.execute_batch("INSERT INTO t VALUES ('ab', 'x', 1)").ok());
        }
        ASSERT_TRUE(conn.execute_batch("INSERT INTO t VALUES ('a-name-longer-than-inline', "
                                       "'{\"v\":1,\"text\":\"abcdefghijklmnop\"}', 100000000000), ('short', 'y', 2)")
                        .ok());
        EXPECT_EQ(rows_of(conn, c.sql), c.expected);
        ASSERT_TRUE(conn.execute_batch("DROP TABLE t").ok());
    }
}

TEST(CachedPlans, AStatementBoundAgainAtEveryRunIsCounted) {
    auto conn = connect(kInMemoryPath, AccessMode::ReadWrite).value();
    ASSERT_TRUE(conn.execute_batch("CREATE OR REPLACE TABLE spent(id VARCHAR, level DOUBLE, moment BIGINT, "
                                   "seen TIMESTAMP)").ok());
    ASSERT_TRUE(conn.execute_batch("INSERT INTO spent VALUES ('a', 0, 0, TIMESTAMP '2026-01-01 00:00:00')").ok());
    struct Case {
        const char* sql;
        Params params;
        bool bound_again;
    };
    const std::vector<Case> cases = {
        {"UPDATE spent SET level = ?, moment = ? WHERE id = ?", {Param(1.5), Param(std::int64_t{7}), Param("a")}, false},
        {"UPDATE spent SET level = ? / 1000.0 WHERE id = ?", {Param(std::int64_t{1500}), Param("a")}, true},
        {"UPDATE spent SET moment = ? WHERE id = ?", {Param(), Param("a")}, false},
        {"SELECT count(*) FROM spent WHERE seen < CAST(? AS TIMESTAMP)", {Param("2026-02-01 00:00:00")}, true},
        {"SELECT count(*) FROM spent WHERE seen < strptime(CAST(? AS VARCHAR), '%Y-%m-%d %H:%M:%S')",
         {Param("2026-02-01 00:00:00")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto stmt = conn.prepared(c.sql);
        ASSERT_TRUE(stmt.ok()) << stmt.error();
        EXPECT_EQ((*stmt)->bound_again_with(c.params), c.bound_again);
        // Counted at the first run through the cache, not at the next ones.
        const std::size_t before = statements_bound_again();
        for (int run = 0; run < 3; ++run) ASSERT_TRUE(conn.query_cached(c.sql, c.params).ok());
        EXPECT_EQ(statements_bound_again() - before, c.bound_again ? 1u : 0u);
    }
    ASSERT_TRUE(conn.execute_batch("DROP TABLE spent").ok());
}

}  // namespace
