// The access layer's shared connections and its three operations.
#include <gtest/gtest.h>

#include <filesystem>

#include "corvane/duckdb/access.hpp"
#include "duckdb/duckdb_test_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::duckdb;
using testkit::count_of;
using testkit::TempDir;

namespace {

// Exercises querying, executing and schema description on small DuckDB databases, then the rules
// for sharing connections. Tests open their database through `open_ok`, which records a failure
// without ending the test and then returns null, or call the opening function directly where a
// failure is expected. Connections are shared per database within the process, and read-only mode
// is a process-wide switch read at opening, so tests that turn it on must turn it off again.
SharedConnectionPtr open_ok(const std::string& path, const std::vector<std::string>& init = {}) {
    auto c = open_shared_connection(path, init);
    EXPECT_TRUE(c.ok()) << c.error();
    return c.ok() ? c.value() : nullptr;
}

TEST(QueryJson, LimitStopsTheReadingAndTellsWhetherMoreRowsCame) {
    TempDir dir;
    auto conn = open_ok(dir.file("q.db"));
    // Having exactly `limit` rows must not count as more: `range(2)` with limit 2 gives false,
    // `range(3)` gives true. Limit 0 returns no rows but still reports that some exist. The
    // 5000-row case spans several of DuckDB's 2048-row chunks, with the limit falling inside the
    // third.
    struct Case {
        const char* sql;
        std::size_t limit;
        std::size_t rows;
        bool has_more;
    } cases[] = {
        {"SELECT * FROM range(3)", 2, 2, true},
        {"SELECT * FROM range(2)", 2, 2, false},
        {"SELECT * FROM range(3)", 0, 0, true},
        {"SELECT * FROM range(0)", 5, 0, false},
        {"SELECT * FROM range(5000)", 4999, 4999, true},
    };
    for (const auto& c : cases) {
        auto r = query_json(*conn, c.sql, c.limit);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->rows.size(), c.rows) << c.sql << " limit " << c.limit;
        EXPECT_EQ(r->has_more, c.has_more) << c.sql << " limit " << c.limit;
    }
}

TEST(QueryJson, RowKeysAreSortedAndRepeatedNamesGetTheirPosition) {
    TempDir dir;
    auto conn = open_ok(dir.file("q.db"));
    auto r = query_json(*conn, "SELECT 2 AS b, 1 AS a, 'x' AS c, 3 AS b", 10);
    ASSERT_TRUE(r.ok()) << r.error();
    // The column list keeps the order of the SELECT and the repeated name; only the row objects
    // are sorted and renamed.
    EXPECT_EQ(r->columns, (std::vector<std::string>{"b", "a", "c", "b"}));
    ASSERT_EQ(r->rows.size(), 1u);
    // The second `b` is the fourth column, so its suffix is the zero-based position 3. Its value
    // is also 3, but the suffix does not come from it.
    EXPECT_EQ(json_text(r->rows[0]), R"({"a":1,"b":2,"b_3":3,"c":"x"})");
    EXPECT_EQ(r->rows[0].begin().key(), "a");

    auto bad = query_json(*conn, "SELECT * FROM no_such_table", 10);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("no_such_table"), std::string::npos);
}

TEST(ExecuteSql, CountsStatementsToChooseBetweenOneStatementAndABatch) {
    TempDir dir;
    auto conn = open_ok(dir.file("x.db"));
    ASSERT_TRUE(execute_sql(*conn, "CREATE TABLE t(a INTEGER, s TEXT)").ok());
    // The cases share one table and build on each other, so their order matters: the row count
    // goes 2, 4, 5, 5, 5, 3. A single statement returns the number of rows it changed, while a
    // batch returns 0 even though its rows are inserted. Text with only comments and semicolons
    // holds no statement and is an error.
    struct Case {
        const char* sql;
        std::optional<std::uint64_t> changed;  // nothing: an error is expected
        std::int64_t rows_after;
    } cases[] = {
        {"INSERT INTO t VALUES (1, 'a'), (2, 'b');", 2, 2},
        {"INSERT INTO t VALUES (3, 'c'); INSERT INTO t VALUES (4, 'd')", 0, 4},
        // A semicolon inside a literal does not make a second statement.
        {"INSERT INTO t VALUES (5, 'semi;colon')", 1, 5},
        {"-- a comment; nothing else\n;", std::nullopt, 5},
        {"  ;  ; ", std::nullopt, 5},
        {"DELETE FROM t WHERE a IN (3, 4)", 2, 3},
    };
    for (const auto& c : cases) {
        auto r = execute_sql(*conn, c.sql);
        if (c.changed) {
            ASSERT_TRUE(r.ok()) << c.sql << ": " << r.error();
            EXPECT_EQ(r.value(), *c.changed) << c.sql;
        } else {
            ASSERT_FALSE(r.ok()) << c.sql;
            EXPECT_EQ(r.error(), "empty SQL");
        }
        EXPECT_EQ(count_of(*conn, "SELECT COUNT(*) FROM t"), c.rows_after) << c.sql;
    }
    EXPECT_EQ(count_of(*conn, "SELECT COUNT(*) FROM t WHERE s = 'semi;colon'"), 1);
}

TEST(DescribeSchema, DescribesTablesAndColumnsOfMain) {
    TempDir dir;
    auto conn = open_ok(dir.file("s.db"));
    auto empty = describe_schema(*conn, std::nullopt);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty.value(), "No tables in the database yet.");

    ASSERT_TRUE(execute_sql(*conn, "CREATE TABLE people(id INTEGER NOT NULL, name TEXT DEFAULT 'x', note TEXT); "
                                   "CREATE VIEW adults AS SELECT id FROM people")
                    .ok());
    auto all = describe_schema(*conn, std::nullopt);
    ASSERT_TRUE(all.ok()) << all.error();
    // Tables come in name order, not creation order, and the view is counted with them. Types
    // appear under DuckDB's names, so TEXT reads VARCHAR, and the view's `id` does not carry the
    // NOT NULL of its base column.
    EXPECT_EQ(all.value(),
              "2 table(s):\n"
              "  adults (VIEW)\n"
              "    id INTEGER\n"
              "  people (BASE TABLE)\n"
              "    id INTEGER NOT NULL\n"
              "    name VARCHAR DEFAULT 'x'\n"
              "    note VARCHAR\n");

    auto one = describe_schema(*conn, std::string("people"));
    ASSERT_TRUE(one.ok());
    // The first 32 characters end just before the closing bracket, enough to show that the count
    // is 1 and the view is gone.
    EXPECT_EQ(one->substr(0, 32), "1 table(s):\n  people (BASE TABLE");

    // The quote in the name would end a string literal early if it were pasted into the query as
    // it is. An unknown name is an ordinary answer, not an error.
    auto missing = describe_schema(*conn, std::string("nobody's"));
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing.value(), "No table named 'nobody's' in the database.");
}

TEST(SharedConnections, OneConnectionPerFileWhateverTheSpellingAndInitRunsOnce) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "d");
    // Each run of this list would add a row, so the count of 1 below proves that it ran once
    // although four opens passed it.
    const std::vector<std::string> init = {"CREATE TABLE IF NOT EXISTS marks(n INTEGER); INSERT INTO marks VALUES (1)"};
    auto absolute = open_ok(dir.file("d/one.db"), init);
    auto dotted = open_ok((dir.path() / "d" / "." / "one.db").string(), init);
    auto doubled = open_ok(dir.path().string() + "//d///one.db", init);
    auto relative = open_ok(std::filesystem::relative(dir.path() / "d" / "one.db").string(), init);
    ASSERT_TRUE(absolute);
    // These compare pointers: the spellings must lead to the same connection object, not just to
    // the same file.
    EXPECT_EQ(absolute, dotted);
    EXPECT_EQ(absolute, doubled);
    EXPECT_EQ(absolute, relative);
    EXPECT_EQ(count_of(*absolute, "SELECT COUNT(*) FROM marks"), 1);
}

TEST(SharedConnections, FailedInitIsReportedAndRetriedOnTheNextOpen) {
    TempDir dir;
    const std::string path = dir.file("init.db");
    const std::vector<std::string> init = {"CREATE TABLE IF NOT EXISTS tries(n INTEGER); INSERT INTO tries VALUES (1)",
                                           "SELECT * FROM missing_table"};
    auto first = open_shared_connection(path, init);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().rfind("init failed: Catalog Error", 0), 0u) << first.error();

    // Only the first entry is passed this time, so the open succeeds. The failed open had already
    // inserted a row that stayed in the file, and this run adds another: 1 + 1 = 2.
    auto second = open_shared_connection(path, {init[0]});
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(count_of(**second, "SELECT COUNT(*) FROM tries"), 2);  // the whole list ran again
}

TEST(SharedConnections, MemoryIsOneDatabaseForTheProcess) {
    auto a = open_ok(std::string(kInMemoryPath));
    auto b = open_ok(std::string(kInMemoryPath));
    ASSERT_TRUE(a && b);
    // The in-memory database can outlast this test within the process, so the table may already
    // exist when the test is repeated.
    ASSERT_TRUE(execute_sql(*a, "CREATE TABLE IF NOT EXISTS shared_mem_probe(x INTEGER)").ok());
    EXPECT_EQ(count_of(*b, "SELECT COUNT(*) FROM shared_mem_probe"), 0);
}

TEST(SharedConnections, ReadOnlyModeCreatesNothingAndRefusesWrites) {
    TempDir dir;
    {
        // DuckDB refuses to open a file twice in one process with different settings, so this
        // writer must be closed before the read-only open below.
        auto writer = connect(dir.file("ro.db"));  // create the file, then let it go
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE(writer->execute_batch("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (7)").ok());
    }
    set_read_only(true);
    auto missing = open_shared_connection(dir.file("nodir/missing.db"));
    auto reader = open_shared_connection(dir.file("ro.db"));
    // Switched back before the first assertion, because a failing ASSERT returns at once and would
    // leave later tests in read-only mode.
    set_read_only(false);

    ASSERT_FALSE(missing.ok());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nodir"));
    ASSERT_TRUE(reader.ok()) << reader.error();
    EXPECT_EQ(count_of(**reader, "SELECT x FROM t"), 7);
    // The switch is already off here, yet the write is refused: a connection keeps the mode it was
    // opened with.
    auto write = execute_sql(**reader, "INSERT INTO t VALUES (8)");
    ASSERT_FALSE(write.ok());
    EXPECT_NE(write.error().find("read-only"), std::string::npos) << write.error();
}

}  // namespace

#include "corvane/util/json.hpp"
#include "support/child_process.hpp"
#include "support/store_test_support.hpp"

namespace {

TEST(SharedConnections, ReadOnlyOpenOfAFileAnotherProcessWritesIsALockError) {
    TempDir dir;
    const std::string path = dir.file("busy.db");
    auto child = testkit::ChildProcess::spawn(testkit::kHoldDbMode, path);
    // Waiting for this line ensures the child has the database open; without it the parent could
    // get there first and meet no lock.
    ASSERT_EQ(child.next_line(), "ready");
    set_read_only(true);
    // DuckDB lets several processes read a file together, but not while one of them has it open
    // for writing, so even a read-only open fails.
    auto reader = open_shared_connection(path);
    set_read_only(false);
    ASSERT_FALSE(reader.ok());
    EXPECT_NE(reader.error().find("Could not set lock on file"), std::string::npos) << reader.error();
}

}  // namespace
