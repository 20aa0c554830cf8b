// The storage form of the database files: a new file is written in the form
// of the DuckDB release we link; a file of the older, default form opens,
// takes writes and keeps its form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/database.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::duckdb;
using testkit::TempDir;

namespace file_form_test {

// The storage number in a file's main header (after its checksum and the
// magic "DUCK"): 64 for the form DuckDB writes by default, 67 for 1.4's.
constexpr std::uint64_t kDefaultForm = 64;
constexpr std::uint64_t kLinkedForm = 67;

std::uint64_t storage_number(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[20] = {};
    in.read(head, sizeof head);
    if (!in || std::memcmp(head + 8, "DUCK", 4) != 0) return 0;
    std::uint64_t number = 0;
    std::memcpy(&number, head + 12, sizeof number);
    return number;
}

void run(Connection& conn, const std::string& sql) {
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r.ok()) << r.error();
}

std::int64_t count(Connection& conn, const std::string& sql) {
    auto n = conn.query_count(sql);
    EXPECT_TRUE(n.ok()) << n.error();
    return n.ok() ? n.value() : -1;
}

// A file made by DuckDB with its own default settings, as earlier versions
// of the server made them: a table with an index over repeated keys.
void make_in_default_form(const std::string& path) {
    duckdb_database db = nullptr;
    ASSERT_EQ(duckdb_open(path.c_str(), &db), DuckDBSuccess);
    duckdb_connection conn = nullptr;
    ASSERT_EQ(duckdb_connect(db, &conn), DuckDBSuccess);
    duckdb_result res;
    ASSERT_EQ(duckdb_query(conn,
                           "CREATE TABLE t (k TEXT NOT NULL, id BIGINT NOT NULL); CREATE INDEX t_k ON t(k);"
                           "INSERT INTO t SELECT 'k' || (i % 10), i FROM range(1000) r(i); CHECKPOINT;",
                           &res),
              DuckDBSuccess);
    duckdb_destroy_result(&res);
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}

TEST(DuckDbFileForm, ANewFileIsWrittenInTheLinkedReleasesForm) {
    TempDir dir;
    const std::string path = dir.file("new.db");
    {
        auto conn = connect(path);
        ASSERT_TRUE(conn.ok()) << conn.error();
        run(*conn, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1); CHECKPOINT;");
    }
    EXPECT_EQ(storage_number(path), kLinkedForm);
    auto read_only = connect(path, AccessMode::ReadOnly);
    ASSERT_TRUE(read_only.ok()) << read_only.error();
    EXPECT_EQ(count(*read_only, "SELECT count(*) FROM t"), 1);
}

TEST(DuckDbFileForm, AFileOfTheDefaultFormOpensTakesWritesAndKeepsItsForm) {
    TempDir dir;
    const std::string path = dir.file("old.db");
    make_in_default_form(path);
    ASSERT_EQ(storage_number(path), kDefaultForm);
    {
        auto conn = connect(path);
        ASSERT_TRUE(conn.ok()) << conn.error();
        EXPECT_EQ(count(*conn, "SELECT count(*) FROM t WHERE k = 'k3'"), 100);
        run(*conn, "INSERT INTO t SELECT 'k3', 1000 + i FROM range(50) r(i); CHECKPOINT;");
    }
    EXPECT_EQ(storage_number(path), kDefaultForm);
    auto again = connect(path);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(count(*again, "SELECT count(*) FROM t WHERE k = 'k3'"), 150);
    EXPECT_EQ(count(*again, "SELECT count(*) FROM t"), 1050);
}

// An index whose keys repeat, written at checkpoints between inserts, reads
// the same after the file opens again.
TEST(DuckDbFileForm, AnIndexOverRepeatedKeysReadsTheSameAfterCheckpointsAndReopening) {
    TempDir dir;
    const std::string path = dir.file("index.db");
    {
        auto conn = connect(path);
        ASSERT_TRUE(conn.ok()) << conn.error();
        run(*conn, "CREATE TABLE t (k TEXT NOT NULL, id BIGINT NOT NULL); CREATE INDEX t_k ON t(k);");
        for (int round = 0; round < 3; ++round)
            run(*conn, "INSERT INTO t SELECT 'k' || (i % 10), " + std::to_string(round) +
                           " * 10000 + i FROM range(5000) r(i); CHECKPOINT;");
        run(*conn, "DELETE FROM t WHERE k = 'k0'; CHECKPOINT;");
    }
    auto conn = connect(path);
    ASSERT_TRUE(conn.ok()) << conn.error();
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM t WHERE k = 'k0'"), 0);
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM t WHERE k = 'k7'"), 1500);
    EXPECT_EQ(count(*conn, "SELECT count(DISTINCT id) FROM t WHERE k = 'k7'"), 1500);
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM t"), 13500);
}

}  // namespace file_form_test
