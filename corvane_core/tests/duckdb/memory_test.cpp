#include "corvane/duckdb/memory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/database.hpp"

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

}  // namespace
}  // namespace corvane
