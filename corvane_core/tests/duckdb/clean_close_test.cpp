// A store's file the server closed cleanly opens without being read whole
// again; any change since, or a crash, has it checked as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "corvane/duckdb/clean_close.hpp"
#include "corvane/duckdb/recovering_open.hpp"
#include "corvane/log/log.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::duckdb;
using testkit::TempDir;

namespace clean_close_test {

namespace fs = std::filesystem;

constexpr std::string_view kSkipped = "test store database file closed cleanly — not checked again";
constexpr std::string_view kChecked = "test store database file reads whole";

// Opens the store's file (a table with a row in it), and closes it.
void open_and_close(const std::string& path) {
    auto conn = open_store_file(path, "test store", "test");
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto guard = conn.value()->lock();
    ASSERT_TRUE(guard->execute_batch("CREATE TABLE IF NOT EXISTS t (x INTEGER); INSERT INTO t VALUES (1);").ok());
}

// What the next open of the file logs: checked, or skipped.
struct Opened {
    bool skipped = false;
    bool checked = false;
};
Opened open_logged(const std::string& path) {
    log::ScopedCapture logs;
    open_and_close(path);
    return Opened{!logs->find(std::string(kSkipped)).empty(), !logs->find(std::string(kChecked)).empty()};
}

TEST(CleanClose, AFileClosedCleanlyOpensWithoutACheckAndTheMarkGoesAtOpen) {
    TempDir dir;
    const std::string path = dir.file("store.db");
    open_and_close(path);
    const std::string mark = path + ".clean";
    ASSERT_TRUE(fs::exists(mark));
    EXPECT_FALSE(fs::exists(path + ".wal"));
    EXPECT_EQ(testkit::mode_of(mark), 0600u);
    {
        log::ScopedCapture logs;
        auto conn = open_store_file(path, "test store", "test");
        ASSERT_TRUE(conn.ok()) << conn.error();
        EXPECT_EQ(logs->find(std::string(kSkipped)).size(), 1u);
        EXPECT_TRUE(logs->find(std::string(kChecked)).empty());
        // Open: no mark (a copy of the folder, or a crash now, carries none).
        EXPECT_FALSE(fs::exists(mark));
        auto guard = conn.value()->lock();
        auto rows = guard->query("SELECT count(*) FROM t");
        ASSERT_TRUE(rows.ok() && rows->next());
        EXPECT_EQ(rows->i64(0).value(), 1);
    }
    EXPECT_TRUE(fs::exists(mark));  // closed cleanly again
}

// Every change to the file after its clean close has it checked.
TEST(CleanClose, AFileChangedSinceItsCleanCloseIsChecked) {
    struct Change {
        const char* name;
        std::function<void(const std::string& path, const std::string& moved)> apply;
    };
    const std::vector<Change> changes = {
        {"a byte appended", [](const std::string& path, const std::string&) {
             std::ofstream(path, std::ios::app | std::ios::binary) << '\0';
         }},
        {"touched", [](const std::string& path, const std::string&) {
             fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
         }},
        {"a write-ahead log beside it", [](const std::string& path, const std::string&) {
             std::ofstream(path + ".wal", std::ios::binary) << "";
         }},
        {"a copy in its place", [](const std::string& path, const std::string& moved) {
             fs::rename(path, moved);
             fs::copy_file(moved, path);
             fs::last_write_time(path, fs::last_write_time(moved));
         }},
        {"a mark that does not read", [](const std::string& path, const std::string&) {
             std::ofstream(path + ".clean", std::ios::trunc) << "{\"size\": \"many\"}";
         }},
        {"no mark (a crash)", [](const std::string& path, const std::string&) { fs::remove(path + ".clean"); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        TempDir dir;
        const std::string path = dir.file("store.db");
        open_and_close(path);
        ASSERT_TRUE(fs::exists(path + ".clean"));
        change.apply(path, dir.file("moved.db"));
        const auto opened = open_logged(path);
        EXPECT_FALSE(opened.skipped);
        EXPECT_TRUE(opened.checked);
    }
}

TEST(CleanClose, AMarkIsTakenOnceAndMatchesOnlyItsFile) {
    TempDir dir;
    const std::string path = dir.file("store.db");
    EXPECT_FALSE(take_clean_mark(path));  // no file, no mark
    std::ofstream(path) << "some content";
    mark_closed_cleanly(path);
    ASSERT_TRUE(fs::exists(path + ".clean"));
    EXPECT_TRUE(take_clean_mark(path));
    EXPECT_FALSE(fs::exists(path + ".clean"));
    EXPECT_FALSE(take_clean_mark(path));
    // Not written while a write-ahead log is left.
    std::ofstream(path + ".wal") << "";
    mark_closed_cleanly(path);
    EXPECT_FALSE(fs::exists(path + ".clean"));
}

}  // namespace clean_close_test
