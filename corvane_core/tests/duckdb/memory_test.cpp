/*
 * Measures the memory DuckDB holds and checks that giving it back loses no rows and leaves the
 * memory limit as it was. One test compares the resident size of the process around a dropped
 * table; others compare bytes per tag from duckdb_memory() before and after a release. Stores are
 * released directly, by idle time, or while a second connection to the same file is in use. For
 * that last case a hook set with while_limit_lowered runs test code at the moment the limit is
 * low; it outlives the call that sets it, so it has to be cleared with nullptr.
 */
#include "corvane/duckdb/memory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/database.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "duckdb/memory_hooks.hpp"
#include "support/temp_dir.hpp"

namespace corvane {
namespace {

// Resident size of this process in MiB.
std::int64_t resident_mib() {
    // The first two fields of statm are the total and the resident size in pages, so 25600
    // resident pages of 4096 bytes give 100 MiB. If the file cannot be opened, both stay 0.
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

    // Taken after the database is open, so that what DuckDB needs just to start is not counted as
    // the table's.
    const auto before = resident_mib();
    // A six-digit number repeated 40 times is 240 characters; over 1500000 rows the strings come
    // to about 375 million characters, well past the 150 MiB asked for below.
    auto made = conn->execute_batch(
        "CREATE TABLE filler AS SELECT range AS i, repeat(CAST(range AS VARCHAR), 40) AS s FROM range(1500000)");
    ASSERT_TRUE(made.ok()) << made.error();
    const auto full = resident_mib();
    ASSERT_GT(full - before, 150) << "the table should take well over 150 MiB";

    ASSERT_TRUE(conn->execute_batch("DROP TABLE filler").ok());
    // Dropping the table frees its buffers to the allocator, which may hold on to the pages. The
    // resident size falls only when they go back to the system.
    duckdb::release_free_memory();
    EXPECT_LT(resident_mib() - before, 40) << "resident before " << before << " MiB, with the table " << full;
}

// Bytes of `tag` in the database's memory, or -1.
std::int64_t tagged(duckdb::Connection& conn, const char* tag) {
    // coalesce turns a tag without rows into 0, which leaves -1 to mean that the query itself
    // failed. The cast is there because DuckDB sums BIGINT values into a HUGEINT.
    auto n = conn.query_count(std::string("SELECT coalesce(sum(memory_usage_bytes), 0)::BIGINT FROM duckdb_memory() "
                                          "WHERE tag = '") + tag + "'");
    return n.ok() ? n.value() : -1;
}

TEST(DuckDbMemory, CachedTableBlocksAreDroppedAndTheRowsStay) {
    testkit::TempDir dir;
    auto conn = duckdb::connect((dir.path() / "store.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(conn->execute_batch("SET threads = 1; SET memory_limit = '512MB'").ok());
    // 600000 hashes of 32 characters are 19.2 million characters. The checkpoint puts them into
    // the file, and only blocks that can be read from there again may be dropped.
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE history AS SELECT range AS i, md5(CAST(range AS VARCHAR)) AS s "
                                    "FROM range(600000); CHECKPOINT")
                    .ok());
    // Rows written since the last checkpoint live in memory only, and must stay.
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE recent AS SELECT range AS i FROM range(100000)").ok());
    // Counting distinct values has to read the whole column, which brings its blocks into the
    // cache; a plain count(*) would not need the strings.
    auto sum = conn->query_count("SELECT count(DISTINCT s)::BIGINT FROM history");
    ASSERT_TRUE(sum.ok()) << sum.error();
    const auto cached = tagged(*conn, "BASE_TABLE");
    ASSERT_GT(cached, 8LL << 20) << "reading the table should have cached its blocks";
    const auto recent = tagged(*conn, "IN_MEMORY_TABLE");
    auto limit = conn->query("SELECT current_setting('memory_limit')");
    ASSERT_TRUE(limit.ok() && limit->next());
    // DuckDB prints the limit in its own units, not as the text it was set with, so the test
    // compares two readings of the setting and not a reading with "512MB".
    const auto limit_before = limit->text(0).value();

    auto released = duckdb::release_cached_table_blocks(*conn, "512MB");
    ASSERT_TRUE(released.ok()) << released.error();

    EXPECT_LT(tagged(*conn, "BASE_TABLE"), cached / 4);
    EXPECT_EQ(tagged(*conn, "IN_MEMORY_TABLE"), recent);
    auto after = conn->query("SELECT current_setting('memory_limit')");
    ASSERT_TRUE(after.ok() && after->next());
    EXPECT_EQ(after->text(0).value(), limit_before);
    // The same count as before the release, now read from the file again, shows that the dropped
    // blocks were only a cache.
    EXPECT_EQ(conn->query_count("SELECT count(DISTINCT s)::BIGINT FROM history").value(), sum.value());
    EXPECT_EQ(conn->query_count("SELECT count(*)::BIGINT FROM recent").value(), 100000);
}

TEST(DuckDbMemory, TheReleaseComesOncePerPeriod) {
    duckdb::CachedBlockRelease release;
    // Asking is what starts the period: the first call says yes and uses up the turn, so a second
    // one right after says no. The idle store test relies on this to keep now_and_then from
    // releasing by itself.
    EXPECT_TRUE(release.due());
    EXPECT_FALSE(release.due());
}

// A store's table with an index, some of it checkpointed, some only in memory.
duckdb::SharedConnectionPtr indexed_store(const std::filesystem::path& file) {
    auto db = duckdb::open_connection(file.string());
    EXPECT_TRUE(db.ok()) << db.error();
    auto conn = db.value()->lock();
    // Ids 0 to 399999 are in the file after the checkpoint and 400000 to 499999 come after it, as
    // range leaves out its end. 500000 is therefore the first free id.
    auto made = conn->execute_batch(
        "SET threads = 1; SET memory_limit = '512MB';"
        "CREATE TABLE history (id BIGINT PRIMARY KEY, s TEXT);"
        "CREATE INDEX idx_history_s ON history (s);"
        "INSERT INTO history SELECT range, md5(CAST(range AS VARCHAR)) FROM range(400000); CHECKPOINT;"
        "INSERT INTO history SELECT range, md5(CAST(range AS VARCHAR)) FROM range(400000, 500000)");
    EXPECT_TRUE(made.ok()) << made.error();
    return db.value();
}

TEST(DuckDbMemory, AnIdleStoreCheckpointsAndDropsItsBlocksAndIndexBuffers) {
    testkit::TempDir dir;
    auto db = indexed_store(dir.path() / "store.db");
    duckdb::CachedBlockRelease release;
    ASSERT_TRUE(release.due());  // the writer's own release is not what is looked at here
    release.now_and_then(db, "512MB", "test store", "test");

    std::int64_t indexes = 0;
    {
        // The lock is held in a block of its own, so this thread no longer has the connection when
        // release_idle_stores runs.
        auto conn = db->lock();
        ASSERT_EQ(conn->query_count("SELECT count(DISTINCT s)::BIGINT FROM history").value(), 500000);
        ASSERT_GT(tagged(*conn, "IN_MEMORY_TABLE"), 0);
        indexes = tagged(*conn, "ART_INDEX");
        ASSERT_GT(indexes, 8LL << 20) << "the index should be in memory";
    }
    // Not idle long enough yet: nothing happens.
    duckdb::release_idle_stores(std::chrono::hours(1));
    EXPECT_GT(tagged(*db->lock(), "IN_MEMORY_TABLE"), 0);

    duckdb::release_idle_stores(std::chrono::nanoseconds(0));
    {
        auto conn = db->lock();
        EXPECT_EQ(tagged(*conn, "IN_MEMORY_TABLE"), 0) << "the rows in memory should have been checkpointed";
        EXPECT_LT(tagged(*conn, "ART_INDEX"), indexes / 4);
        EXPECT_LT(tagged(*conn, "BASE_TABLE"), 4LL << 20);
        // Row 450000 was written after the first checkpoint; finding it by its hash shows that it
        // survived the checkpoint and that lookups work once the index buffers are gone.
        EXPECT_EQ(conn->query_count("SELECT count(*)::BIGINT FROM history WHERE s = md5('450000')").value(), 1);
        EXPECT_EQ(conn->query_count("SELECT count(DISTINCT s)::BIGINT FROM history").value(), 500000);
        ASSERT_TRUE(conn->execute_batch("INSERT INTO history VALUES (500000, 'new')").ok());
    }
    // Without a round since, there is no checkpoint, but what reads cached
    // goes again.
    {
        auto conn = db->lock();
        ASSERT_EQ(conn->query_count("SELECT count(DISTINCT s)::BIGINT FROM history").value(), 500001);
        ASSERT_GT(tagged(*conn, "BASE_TABLE"), 4LL << 20);
    }
    duckdb::release_idle_stores(std::chrono::nanoseconds(0));
    EXPECT_LT(tagged(*db->lock(), "BASE_TABLE"), 4LL << 20);
    // The row inserted above is still in memory only, so this pass dropped cached blocks without
    // writing a checkpoint.
    EXPECT_GT(tagged(*db->lock(), "IN_MEMORY_TABLE"), 0);
}

// A store whose table blocks are cached after a read, and a second
// connection to the same database (a DuckDB tool's, a script's).
struct TwoConnections {
    // Declared first and so destroyed last: both connections are closed before their folder is
    // removed.
    testkit::TempDir dir;
    duckdb::SharedConnectionPtr store;
    duckdb::SharedConnectionPtr other;
    // Needs memory beyond what stays when the blocks are dropped.
    static constexpr const char* kNeedsMemory = "SELECT count(*)::BIGINT FROM (SELECT DISTINCT s FROM history)";

    TwoConnections() {
        const auto file = (dir.path() / "store.db").string();
        store = duckdb::open_connection(file).value();
        other = duckdb::open_connection(file).value();
        auto conn = store->lock();
        auto made = conn->execute_batch(
            "SET threads = 1; SET memory_limit = '512MB';"
            "CREATE TABLE history AS SELECT range AS i, md5(CAST(range AS VARCHAR)) AS s FROM range(600000); "
            "CHECKPOINT");
        EXPECT_TRUE(made.ok()) << made.error();
        EXPECT_EQ(conn->query_count("SELECT count(DISTINCT s)::BIGINT FROM history").value(), 600000);
        EXPECT_GT(tagged(*conn, "BASE_TABLE"), 8LL << 20);
    }
    // The hooks capture locals of a test. An ASSERT that returns early would otherwise leave one
    // set, to be called in a later test with dangling references.
    ~TwoConnections() { duckdb::detail::while_limit_lowered(nullptr); }

    Result<void> release() {
        return duckdb::locked(*store, [&](duckdb::Connection& conn) {
            return duckdb::release_cached_table_blocks(conn, "512MB", false, store->gate().get());
        });
    }
    std::string limit() {
        auto r = store->lock()->query("SELECT current_setting('memory_limit')");
        return r.ok() && r->next() ? r->text(0).value() : "?";
    }
};

TEST(DuckDbMemory, AnotherConnectionInUseKeepsTheLimitAndTheBlocksStayForNow) {
    TwoConnections db;
    const std::string limit = db.limit();
    // Two levels: an empty optional means the hook never ran, while a held Result tells how the
    // query inside it ended.
    std::optional<Result<std::int64_t>> in_the_moment;
    {
        // Holding this guard is enough to count as in use; no query needs to be running.
        auto other = db.other->lock();  // a statement of it is under way
        duckdb::detail::while_limit_lowered([&] { in_the_moment = other->query_count(TwoConnections::kNeedsMemory); });
        auto released = db.release();
        ASSERT_TRUE(released.ok()) << released.error();
        EXPECT_FALSE(in_the_moment.has_value()) << "the limit went down while the other connection was in use: "
                                               << (in_the_moment->ok() ? "" : in_the_moment->error());
        EXPECT_GT(tagged(*db.store->lock(), "BASE_TABLE"), 8LL << 20) << "dropped while the other was in use";
        auto after = other->query_count(TwoConnections::kNeedsMemory);
        ASSERT_TRUE(after.ok()) << after.error();
        EXPECT_EQ(after.value(), 600000);
    }
    // Once the other is done, the next release drops them.
    duckdb::detail::while_limit_lowered(nullptr);
    // The hook had to be cleared first. It refers to the guard that ended with the block above,
    // and this release does lower the limit.
    ASSERT_TRUE(db.release().ok());
    EXPECT_LT(tagged(*db.store->lock(), "BASE_TABLE"), 4LL << 20);
    EXPECT_EQ(db.limit(), limit);
}

TEST(DuckDbMemory, AConnectionThatBeginsWhileTheLimitIsLowWaitsUntilItIsBack) {
    TwoConnections db;
    const std::string limit = db.limit();
    std::optional<Result<std::int64_t>> counted;
    std::atomic<bool> done{false};
    std::thread worker;
    bool lowered = false;
    duckdb::detail::while_limit_lowered([&] {
        lowered = true;
        // Another connection's statement comes while the limit is low: it
        // waits for the release, or (were it let through) meets the limit.
        worker = std::thread([&] {
            auto other = db.other->lock();
            counted = other->query_count(TwoConnections::kNeedsMemory);
            done = true;
        });
        // The hook runs inside the release the worker waits for, so joining the worker here would
        // deadlock. It is enough to see it waiting at the gate or finished; the 30 seconds keep
        // the test from hanging if neither happens.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && db.other->gate()->waiting() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    auto released = db.release();
    duckdb::detail::while_limit_lowered(nullptr);
    // Joined before any ASSERT can return, since destroying a joinable thread ends the process.
    // The join also makes it valid to read `counted`, which is not atomic. If the hook never ran
    // there is no thread to join.
    if (worker.joinable()) worker.join();
    ASSERT_TRUE(released.ok()) << released.error();
    EXPECT_TRUE(lowered);
    ASSERT_TRUE(counted.has_value());
    ASSERT_TRUE(counted->ok()) << counted->error();
    EXPECT_EQ(counted->value(), 600000);
    EXPECT_EQ(db.limit(), limit);
}

}  // namespace
}  // namespace corvane
