// Cached statements stay correct as their tables grow past what they held
// when the statement was first planned.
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

}  // namespace
