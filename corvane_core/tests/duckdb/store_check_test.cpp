// A store's file checked in a process of its own before it is opened: torn
// copies of a real store (cut at several offsets, two versions spliced) are
// found damaged and moved aside, or read whole, and every one opens and
// serves, with its retention purge, in this process; a check that crashes
// is damage; a file that reads whole is left as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/recovering_open.hpp"
#include "corvane/duckdb/store_check.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/message_store/message_store.hpp"
#include "duckdb/duckdb_test_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::duckdb;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A message store's file with `rounds` rounds of messages (and their words)
// a few days old and new, closed cleanly.
void fill_store(const std::string& path, int first, int rounds) {
    auto store = MessageStore::open(path);
    ASSERT_TRUE(store.ok()) << store.error();
    auto conn = (*store)->connection()->lock();
    for (int r = first; r < first + rounds; ++r) {
        const std::string n = std::to_string(r);
        auto done = conn->execute_batch(
            "INSERT INTO messages (scope, role, kind, content, meta, created_at) "
            "SELECT 'session:s' || (i % 40), 'user', 'message', repeat(md5(i::TEXT || '" + n + "'), 8), NULL, "
            "now() - INTERVAL (i % 6) DAY FROM range(2000) t(i);"
            "INSERT INTO message_tokens SELECT 'session:s' || (i % 40), md5((i * 7 + " + n +
            ")::TEXT), i FROM range(20000) t(i);");
        ASSERT_TRUE(done.ok()) << done.error();
    }
}

std::vector<std::string> purge_work() { return {MessageStore::purge_batch({"session:", 2})}; }

// The store on `path` opens in this process (its file checked first),
// reads and purges; a row it takes is stored or, when the file's indexes
// refuse it, set aside (never a crash).
void expect_store_serves(const std::string& path) {
    auto store = MessageStore::open(path, MessageStore::Purge{"session:", 2});
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_TRUE((*store)->purge_older_than("session:", 2).ok());
    auto recent = (*store)->recent("session:s1", 10);
    EXPECT_TRUE(recent.ok()) << recent.error();
    (void)(*store)->append("session:new", "user", "hello again", std::nullopt);
    EXPECT_TRUE((*store)->count("session:new").ok());
}

TEST(StoreCheck, AWholeFileReadsWholeAndIsLeftWhereItIs) {
    TempDir dir;
    const std::string path = dir.file("messages.db");
    fill_store(path, 0, 2);
    const auto check = check_store_file(path, purge_work());
    EXPECT_EQ(check.outcome, StoreCheck::Outcome::whole) << check.detail;
    expect_store_serves(path);
    EXPECT_TRUE(fs::exists(path));
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
}

TEST(StoreCheck, TornCopiesOfAStoreOpenEveryOneAndTheDamagedAreMovedAside) {
    TempDir dir;
    const std::string older = dir.file("older.db");
    fill_store(older, 0, 4);
    const std::string newer = dir.file("newer.db");
    fs::copy_file(older, newer);
    fill_store(newer, 4, 3);
    const std::string a = read_file(older);
    const std::string b = read_file(newer);
    ASSERT_GT(a.size(), 1u << 20);

    struct Torn {
        std::string name;
        std::string bytes;
    };
    std::vector<Torn> torn;
    for (double cut : {0.1, 0.35, 0.5, 0.65, 0.8, 0.95}) {
        const auto at = static_cast<std::size_t>(static_cast<double>(b.size()) * cut);
        torn.push_back({"cut at " + std::to_string(cut), b.substr(0, at)});
        torn.push_back({"cut inside a block at " + std::to_string(cut), b.substr(0, at / 4096 * 4096 + 1000)});
    }
    for (double at : {0.25, 0.5, 0.75}) {
        const auto split = static_cast<std::size_t>(static_cast<double>(a.size()) * at) / 262144 * 262144;
        torn.push_back({"older then newer at " + std::to_string(at), a.substr(0, split) + b.substr(split)});
        torn.push_back({"newer then older at " + std::to_string(at), b.substr(0, split) + a.substr(split)});
    }
    int damaged = 0;
    for (const auto& t : torn) {
        SCOPED_TRACE(t.name);
        TempDir here;
        const std::string path = here.file("messages.db");
        write_file(path, t.bytes);
        expect_store_serves(path);
        for (const auto& entry : fs::directory_iterator(here.path()))
            if (entry.path().filename().string().starts_with("messages.db.damaged-")) ++damaged;
        // Once opened, the file reads whole.
        const auto again = check_store_file(path, purge_work());
        EXPECT_NE(again.outcome, StoreCheck::Outcome::damaged) << again.detail;
    }
    EXPECT_GE(damaged, 6);
}

// The check looks every key up and makes every other index again: the file
// keeps its tables, keys and indexes as they were defined, odd names and a
// schema of its own included, and they answer as before.
TEST(StoreCheck, EveryIndexIsReadAndTheFileKeepsItsKeysAndIndexes) {
    TempDir dir;
    const std::string path = dir.file("keys.db");
    const std::string indexes = "SELECT schema_name, index_name, sql FROM duckdb_indexes() ORDER BY 1, 2";
    std::string before;
    {
        auto conn = connect(path);
        ASSERT_TRUE(conn.ok()) << conn.error();
        ASSERT_TRUE(conn->execute_batch(
                            "CREATE SCHEMA side; CREATE TABLE side.\"odd \"\"t\"\"\" (id BIGINT PRIMARY KEY, u TEXT UNIQUE, "
                            "k TEXT NOT NULL, n INTEGER);"
                            "CREATE INDEX \"by \"\"k\"\"\" ON side.\"odd \"\"t\"\"\" (k, n);"
                            "CREATE TABLE plain (k TEXT, v INTEGER); CREATE INDEX plain_k ON plain (k);"
                            "INSERT INTO side.\"odd \"\"t\"\"\" SELECT i, 'u' || i, 'k' || (i % 7), i FROM range(3000) r(i);"
                            "INSERT INTO plain SELECT 'k' || (i % 5), i FROM range(1000) r(i);")
                        .ok());
        before = testkit::rows_text(*conn, indexes);
    }
    const auto check = check_store_file(path);
    ASSERT_EQ(check.outcome, StoreCheck::Outcome::whole) << check.detail;
    auto conn = connect(path);
    ASSERT_TRUE(conn.ok()) << conn.error();
    EXPECT_EQ(testkit::rows_text(*conn, indexes), before);
    EXPECT_EQ(testkit::rows_text(*conn, "SELECT count(*), count(DISTINCT id) FROM side.\"odd \"\"t\"\"\" WHERE k = 'k3'"),
              "[[429,429]]");
    EXPECT_EQ(testkit::rows_text(*conn, "SELECT count(*) FROM plain WHERE k = 'k2'"), "[[200]]");
    auto twice = conn->execute_batch("INSERT INTO side.\"odd \"\"t\"\"\" VALUES (5, 'new', 'k', 0)");
    EXPECT_FALSE(twice.ok());  // the primary key still holds
    auto same = conn->execute_batch("INSERT INTO side.\"odd \"\"t\"\"\" VALUES (5000, 'u5', 'k', 0)");
    EXPECT_FALSE(same.ok());  // and the unique column
    EXPECT_TRUE(conn->execute_batch("INSERT INTO side.\"odd \"\"t\"\"\" VALUES (5000, 'new', 'k', 0)").ok());
}

TEST(StoreCheck, ACheckThatCrashesIsDamage) {
    TempDir dir;
    const std::string path = dir.file("state.db");
    fill_store(path, 0, 1);
    const std::string worker = dir.file("crashing-worker");
    write_file(worker, "#!/bin/sh\nkill -SEGV $$\n");
    fs::permissions(worker, fs::perms::owner_all);
    ::setenv("CORVANE_SQLBOX_BIN", worker.c_str(), 1);
    const auto check = check_store_file(path);
    ::unsetenv("CORVANE_SQLBOX_BIN");
    EXPECT_EQ(check.outcome, StoreCheck::Outcome::damaged);
    EXPECT_NE(check.detail.find("signal"), std::string::npos) << check.detail;
}

TEST(StoreCheck, AWorkerThatCannotStartLeavesTheFileUnjudged) {
    TempDir dir;
    const std::string path = dir.file("state.db");
    fill_store(path, 0, 1);
    ::setenv("CORVANE_SQLBOX_BIN", dir.file("no-such-worker").c_str(), 1);
    const auto check = check_store_file(path);
    ::unsetenv("CORVANE_SQLBOX_BIN");
    EXPECT_EQ(check.outcome, StoreCheck::Outcome::unchecked);
    EXPECT_TRUE(fs::exists(path));
}

TEST(StoreCheck, DamageIsJudgedByDuckDbsErrorType) {
    struct Case {
        std::string error;
        bool damage;
    } cases[] = {
        {"IO Error: Could not read enough bytes from file \"m.db\"", true},
        {"FATAL Error: Failed to create checkpoint because of error: invalid node type", true},
        {"INTERNAL Error: Database file appears to be corrupted", true},
        {"Serialization Error: Failed to deserialize", true},
        {"TransactionContext Error: Failed to commit: node without metadata in ARTOperator::Insert", true},
        {"Out of Memory Error: could not allocate block of size 256 KiB", false},
        {"Interrupt Error: Interrupted!", false},
        {"cannot confine the worker: IO Error: no Landlock", false},  // the worker's own, not DuckDB's
        {"the words IO Error: anywhere", false},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::check_failure_is_damage(c.error), c.damage) << c.error;
    // Its own type, not the passing one its text quotes.
    EXPECT_TRUE(detail::check_failure_is_damage("Constraint Error: Duplicate key \"Out of Memory Error: x\""));
}

}  // namespace
