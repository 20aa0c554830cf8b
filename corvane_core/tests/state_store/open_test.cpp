// Opening the state store: sharing one file, damaged and locked files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.hpp"
#include "corvane/log/log.hpp"
#include "state_store/state_test_support.hpp"
#include "support/store_test_support.hpp"

using namespace corvane;
using testkit::ok_value;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(StateStoreOpen, TwoOpensOfOneFileShareTheStoreAndOnlyTheFirstLogs) {
    TempDir dir;
    // The capture has to exist before the first open, or the one expected record would be missed.
    log::ScopedCapture logs;
    auto a = ok_value(StateStore::open(dir.file("d/state.db")));
    // A relative spelling of the same file has to lead to the same store, so comparing the path
    // texts as given would not be enough.
    auto b = ok_value(StateStore::open(fs::relative(dir.path() / "d" / "state.db").string()));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->connection(), b->connection());
    EXPECT_EQ(logs->count("state store opened"), 1u);
    // A write through one handle is read back through the other.
    ASSERT_TRUE(a->set(testkit::session_scope("s"), "k", 1, std::nullopt).ok());
    EXPECT_EQ(ok_value(b->get(testkit::session_scope("s"), "k")), Json(1));
}

TEST(StateStoreOpen, AnUnreplayableLogIsMovedAsideAndTheStoreOpens) {
    TempDir dir;
    const std::string path = dir.file("state.db");
    testkit::make_corrupt_wal(path, "CREATE TABLE t(x INTEGER); INSERT INTO t SELECT range FROM range(500)");
    log::ScopedCapture logs;
    auto store = StateStore::open(path);
    ASSERT_TRUE(store.ok()) << store.error();
    // This is an ASSERT because the next line takes element [0], which needs a record to exist.
    ASSERT_EQ(logs->count("state store WAL is corrupt — moved it aside and reopening"), 1u);
    const auto rec = logs->find("state store WAL is corrupt — moved it aside and reopening")[0];
    EXPECT_EQ(rec.level, log::Level::Error);
    EXPECT_NE(rec.field("error").value_or("").find("replaying WAL"), std::string::npos);
    const std::string moved = rec.field("moved_to").value_or("");
    // Only the start of the new name is fixed, so the test checks the prefix and not the whole
    // name.
    EXPECT_EQ(moved.rfind(path + ".wal.corrupt-", 0), 0u) << moved;
    EXPECT_TRUE(fs::exists(moved));  // kept, not deleted
    EXPECT_TRUE(store.value()->set(testkit::session_scope("s"), "k", 1, std::nullopt).ok());
}

TEST(StateStoreOpen, ALockHeldByAnotherProcessIsReportedAndTheLogIsLeftAlone) {
    TempDir dir;
    const std::string path = dir.file("wallet.db");  // "wal" in the name must not matter
    auto child = testkit::ChildProcess::spawn(testkit::kHoldDbMode, path);
    // Waiting for this line makes sure that the child has the database open before its files are
    // looked at.
    ASSERT_EQ(child.next_line(), "ready");
    ASSERT_TRUE(fs::exists(path + ".wal"));
    // The size is taken before the failing open, so that any change that open made to the log
    // would show.
    const auto wal_size = fs::file_size(path + ".wal");

    log::ScopedCapture logs;
    auto store = StateStore::open(path);
    ASSERT_FALSE(store.ok());
    EXPECT_NE(store.error().find("Could not set lock on file"), std::string::npos) << store.error();
    EXPECT_EQ(logs->count("state store WAL is corrupt — moved it aside and reopening"), 0u);
    EXPECT_TRUE(fs::exists(path + ".wal"));
    EXPECT_EQ(fs::file_size(path + ".wal"), wal_size);
    // The kill also waits for the child to end, so its lock is gone before the next open. SIGKILL
    // gives the child no chance to close the database, which leaves the log to be replayed.
    child.kill_hard();

    auto after = StateStore::open(path);  // the killed writer's log replays
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(testkit::rows_text(*after.value()->connection(), "SELECT x FROM held"), "[[1]]");
}

TEST(StateStoreOpen, AFolderThatCannotBeCreatedFailsWithTheFileSystemsText) {
    TempDir dir;
    // The temporary stream closes at the end of this statement, leaving a regular file where the
    // path below needs a folder.
    std::ofstream(dir.file("file")) << "x";
    auto store = StateStore::open(dir.file("file/sub/state.db"));
    ASSERT_FALSE(store.ok());
    EXPECT_NE(store.error().find("Not a directory"), std::string::npos) << store.error();
}

}  // namespace
