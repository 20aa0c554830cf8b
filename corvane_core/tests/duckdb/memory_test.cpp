#include "corvane/duckdb/memory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/database.hpp"
#include "support/temp_dir.hpp"

namespace corvane {
namespace {

// Resident size of this process in MiB.
std::int64_t resident_mib() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

TEST(DuckDbMemory, TheBuffersOfADroppedTableLeaveTheProcess) {
    // A private in-memory database: its rows live in DuckDB's buffers only.
    auto db = duckdb::open_database(duckdb::kInMemoryPath, duckdb::AccessMode::ReadOnly);
    ASSERT_TRUE(db.ok()) << db.error();
    auto conn = duckdb::Connection::open(db.value());
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(conn->execute_batch("SET threads = 1").ok());

    const auto before = resident_mib();
    auto made = conn->execute_batch(
        "CREATE TABLE filler AS SELECT range AS i, repeat(CAST(range AS VARCHAR), 40) AS s FROM range(1500000)");
    ASSERT_TRUE(made.ok()) << made.error();
    const auto full = resident_mib();
    ASSERT_GT(full - before, 150) << "the table should take well over 150 MiB";

    ASSERT_TRUE(conn->execute_batch("DROP TABLE filler").ok());
    duckdb::release_free_memory();
    EXPECT_LT(resident_mib() - before, 40) << "resident before " << before << " MiB, with the table " << full;
}

// Bytes of `tag` in the database's memory, or -1.
std::int64_t tagged(duckdb::Connection& conn, const char* tag) {
    auto n = conn.query_count(std::string("SELECT coalesce(sum(memory_usage_bytes), 0)::BIGINT FROM duckdb_memory() "
                                          "WHERE tag = '") + tag + "'");
    return n.ok() ? n.value() : -1;
}

TEST(DuckDbMemory, CachedTableBlocksAreDroppedAndTheRowsStay) {
    testkit::TempDir dir;
    auto conn = duckdb::connect((dir.path() / "store.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(conn->execute_batch("SET threads = 1; SET memory_limit = '512MB'").ok());
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE history AS SELECT range AS i, md5(CAST(range AS VARCHAR)) AS s "
                                    "FROM range(600000); CHECKPOINT")
                    .ok());
    // Rows written since the last checkpoint live in memory only, and must stay.
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE recent AS SELECT range AS i FROM range(100000)").ok());
    auto sum = conn->query_count("SELECT count(DISTINCT s)::BIGINT FROM history");
    ASSERT_TRUE(sum.ok()) << sum.error();
    const auto cached = tagged(*conn, "BASE_TABLE");
    ASSERT_GT(cached, 8LL << 20) << "reading the table should have cached its blocks";
    const auto recent = tagged(*conn, "IN_MEMORY_TABLE");
    auto limit = conn->query("SELECT current_setting('memory_limit')");
    ASSERT_TRUE(limit.ok() && limit->next());
    const auto limit_before = limit->text(0).value();

    auto released = duckdb::release_cached_table_blocks(*conn, "512MB");
    ASSERT_TRUE(released.ok()) << released.error();

    EXPECT_LT(tagged(*conn, "BASE_TABLE"), cached / 4);
    EXPECT_EQ(tagged(*conn, "IN_MEMORY_TABLE"), recent);
    auto after = conn->query("SELECT current_setting('memory_limit')");
    ASSERT_TRUE(after.ok() && after->next());
    EXPECT_EQ(after->text(0).value(), limit_before);
    EXPECT_EQ(conn->query_count("SELECT count(DISTINCT s)::BIGINT FROM history").value(), sum.value());
    EXPECT_EQ(conn->query_count("SELECT count(*)::BIGINT FROM recent").value(), 100000);
}

TEST(DuckDbMemory, TheReleaseComesOncePerPeriod) {
    duckdb::CachedBlockRelease release;
    EXPECT_TRUE(release.due());
    EXPECT_FALSE(release.due());
}

}  // namespace
}  // namespace corvane
