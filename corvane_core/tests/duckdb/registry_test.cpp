// Connection keys, the store connection registry, and one database instance
// per file across every registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "corvane/duckdb/access.hpp"
#include "corvane/duckdb/canonical_key.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/recovering_open.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/util/json.hpp"
#include "duckdb/duckdb_test_support.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::duckdb;
using testkit::count_of;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(CanonicalKey, ResolvesTheParentDirectoryAndKeepsTheFileName) {
    TempDir dir;
    // The directory must exist before fs::canonical is called on it, which throws for a missing
    // path. The database files themselves are never created, so a key needs only the parent
    // directory on the disk.
    fs::create_directories(dir.path() / "d");
    const std::string canon_d = fs::canonical(dir.path() / "d").generic_string();
    const std::string rel_d = fs::relative(dir.path() / "d").generic_string();
    // A bare name and ":memory:" keep their text, and so does a path whose directory does not
    // exist. "./x.db" does name a directory, so it becomes absolute, while "events.db" stays as it
    // is.
    struct Case {
        std::string path;
        std::string key;
    } cases[] = {
        {"events.db", "events.db"},
        {":memory:", ":memory:"},
        {dir.file("d/events.db"), canon_d + "/events.db"},
        {dir.path().string() + "/d/./events.db", canon_d + "/events.db"},
        {dir.path().string() + "//d//events.db", canon_d + "/events.db"},
        {rel_d + "/events.db", canon_d + "/events.db"},
        {dir.path().string() + "/d/Events.db", canon_d + "/Events.db"},
        {"no/such/dir/x.db", "no/such/dir/x.db"},
        {"./x.db", fs::current_path().generic_string() + "/x.db"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_key(c.path), c.key) << c.path;
}

TEST(CanonicalKey, FollowsSymbolicLinksOfTheDirectory) {
    TempDir dir;
    fs::create_directories(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    // Both sides go through canonical_key, so the result does not depend on how the temporary
    // directory itself is reached.
    EXPECT_EQ(canonical_key(dir.file("link/a.db")), canonical_key(dir.file("real/a.db")));
}

TEST(StoreRegistry, SharesOneConnectionWhileAHolderKeepsIt) {
    TempDir dir;
    const std::string path = dir.file("events.db");
    auto a = open_store_connection(path);
    // The relative spelling has to lead to the same entry as the absolute one; the comparison
    // below is of pointers, not of equal settings.
    auto b = open_store_connection(fs::relative(path).string());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value(), b.value());

    // A weak pointer watches the connection without keeping it alive. Overwriting both results
    // drops the last holders, so it expires only if the registry holds no owning reference.
    std::weak_ptr<SharedConnection> old = a.value();
    a = Err{std::string("dropped")};
    b = Err{std::string("dropped")};
    EXPECT_TRUE(old.expired());
    auto c = open_store_connection(path);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(count_of(**c, "SELECT 1"), 1);
}

TEST(StoreRegistry, MissingDirectoryFailsUntilItExists) {
    TempDir dir;
    const std::string path = dir.file("later/events.db");
    // The failure must not be remembered: the same path has to open once its directory is there.
    auto missing = open_store_connection(path);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("IO Error"), std::string::npos) << missing.error();
    fs::create_directories(dir.path() / "later");
    EXPECT_TRUE(open_store_connection(path).ok());
}

TEST(StoreRegistry, AStoresFilesAreItsOwnersOnlyOnceItIsOpen) {
    TempDir dir;
    // Under this mask new files get mode 0644, so a 0600 found below was set by the open and not
    // inherited from the environment.
    std::optional<testkit::ScopedUmask> mask(std::in_place, 022);
    const std::string fresh = dir.file("fresh.db");
    const std::string old = dir.file("old.db");
    { ASSERT_TRUE(connect(old).ok()); }
    std::ofstream(old + ".dead-letter.jsonl") << "{}\n";
    // An unrelated neighbour, which must keep its 0644 when the stores beside it are opened.
    std::ofstream(dir.file("notes.txt")) << "x";
    auto a = open_store_connection(fresh);
    auto b = open_store_file(old, "test store", "test");
    mask.reset();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(testkit::mode_of(fresh), 0600u);
    EXPECT_EQ(testkit::mode_of(old), 0600u);
    EXPECT_EQ(testkit::mode_of(old + ".dead-letter.jsonl"), 0600u);
    EXPECT_EQ(testkit::mode_of(dir.file("notes.txt")), 0644u);
}

TEST(DatabaseInstances, EveryRegistrySharesTheOneInstanceOfAFile) {
    TempDir dir;
    const std::string path = dir.file("shared.db");
    auto store = open_store_connection(path);
    ASSERT_TRUE(store.ok());
    auto tool = open_shared_connection((dir.path() / "." / "shared.db").string());
    ASSERT_TRUE(tool.ok()) << tool.error();
    ASSERT_NE(store.value(), tool.value());  // two connections ...
    {
        // The guard lives in its own block so that the lock is released before the other
        // connection reads the table.
        auto conn = store.value()->lock();
        ASSERT_TRUE(conn->execute_batch("CREATE TABLE seen(x INTEGER); INSERT INTO seen VALUES (1)").ok());
    }
    EXPECT_EQ(count_of(**tool, "SELECT COUNT(*) FROM seen"), 1);  // ... of one database

    // A second instance in another access mode is refused, not opened beside it.
    set_read_only(true);
    auto reader = open_shared_connection(path);
    // Put back before the assertion, because a failed ASSERT returns at once and would leave later
    // tests in read-only mode.
    set_read_only(false);
    ASSERT_FALSE(reader.ok());
}

TEST(DatabaseInstances, ConnectionsWorkInUtcWhateverTheMachineTimeZone) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "America/New_York", 1);
    TempDir dir;
    auto conn = open_store_connection(dir.file("tz.db"));
    if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(testkit::rows_text(**conn, "SELECT current_setting('TimeZone')"), R"([["UTC"]])");
    auto guard = conn.value()->lock();
    // The cast gives the wall clock of the session's time zone. In New York that is four or five
    // hours behind UTC, 14400 or 18000 seconds, far beyond the 1800 allowed.
    auto res = guard->query("SELECT epoch(CAST(now() AS TIMESTAMP))::BIGINT");
    ASSERT_TRUE(res.ok() && res->next());
    const auto db_now = res->i64(0).value();
    const auto sys_now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LT(std::llabs(db_now - sys_now), 1800);  // hours apart if the local zone leaked in
}

}  // namespace
