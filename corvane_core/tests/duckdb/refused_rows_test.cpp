// Rows a store's database can never take: which errors pass and which are a
// row's own; a refused row set aside in the dead-letter file while the rows
// behind it are written, live and when the journal is read at an open;
// indexed texts of any length made storable by a bounded key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <fstream>
#include <nlohmann/json.hpp>

#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/dead_letters.hpp"
#include "corvane/duckdb/error_kinds.hpp"
#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/recovering_open.hpp"
#include "corvane/duckdb/round_write.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/message_store/message_store.hpp"
#include "support/child_process.hpp"
#include "support/number_journal.hpp"
#include "support/once_messages.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using testkit::TempDir;

namespace {

std::vector<nlohmann::json> dead_letter_lines(const std::string& database) {
    std::ifstream in(duckdb::dead_letter_path(database));
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::optional<duckdb::StoreNotice> notice_of(const std::string& store, duckdb::StoreCondition condition) {
    for (auto& n : duckdb::store_notices())
        if (n.store == store && n.condition == condition) return n;
    return std::nullopt;
}

using Numbers = duckdb::BatchWriter<std::int64_t>;

// A journaled store of numbers whose table refuses 13 (a constraint: a row
// the database never takes) and takes its rows only when somebody reads the
// file or flushes.
struct PickyStore {
    duckdb::SharedConnectionPtr conn;
    duckdb::DeadLetters dead;
    std::unique_ptr<Numbers> writer;

    explicit PickyStore(const std::string& path) : dead("number store", path) {
        conn = duckdb::open_store_with_schema(path, "CREATE TABLE IF NOT EXISTS numbers (n BIGINT CHECK (n <> 13));")
                   .value();
        auto journal = testkit::number_journal(conn, path, "number store");
        writer = std::make_unique<Numbers>(
            [this](std::vector<std::int64_t>& round, std::uint64_t first) {
                static const auto how = testkit::number_rows("INSERT INTO numbers VALUES (?)");
                return duckdb::write_round_or_set_aside<std::int64_t>(*conn, &dead, how, round, first);
            },
            1024, 1024, std::move(journal));
    }
};


std::vector<std::int64_t> one_to_20_but_13() {
    std::vector<std::int64_t> out;
    for (std::int64_t n = 1; n <= 20; ++n)
        if (n != 13) out.push_back(n);
    return out;
}

// Queues 1 to 20, waits until the journal has them on the disk (the
// database has none of them yet), says so and waits to be killed.
const bool kPickyChild = testkit::register_child_mode("picky_numbers", [](const std::string& path) {
    PickyStore store(path);
    for (std::int64_t n = 1; n <= 20; ++n) store.writer->push(n);
    (void)testkit::run(store.writer->sync());
    testkit::child_say("safe");
    for (;;) ::pause();
});

}  // namespace

TEST(StoreWriteFaults, OnlyFaultsThatPassAreTriedAgain) {
    struct Case {
        std::string error;
        int error_number;       // the system's, of a failed file operation
        bool commit;            // the transaction's commit failed
        bool cannot_write_now;  // kept and tried again
        bool closes;            // the instance is not trusted after it
    };
    const Case cases[] = {
        {"IO Error: Failed to commit: Cannot open file \"/s/m.db.wal\": No space left on device", ENOSPC, true, true,
         true},
        {"IO Error: Could not write file \"/s/m.db\": Disk quota exceeded", EDQUOT, false, true, true},
        {"FATAL Error: Failed: database has been invalidated because of a previous fatal error", 0, false, true, true},
        {"IO Error: Could not set lock on file \"/s/m.db\": Conflicting lock is held", EAGAIN, false, true, false},
        {"Connection Error: the database connection is closed", 0, false, true, false},
        {"Out of Memory Error: failed to offload data block of size 256.0 KiB (1.2 MiB/1.3 MiB used).", 0, false, true,
         false},
        {"IO Error: Failed to create directory \"/s/m.db.tmp\": No space left on device", ENOSPC, false, true, true},
        // A file a statement could not read: the database itself is sound.
        {"IO Error: Cannot open file \"/s/x.csv\": No such file or directory", ENOENT, false, true, false},
        {"IO Error: Failed to commit: Could not truncate file \"/s/m.db.wal\": Read-only file system", EROFS, true,
         true, true},
        // A conflict with another transaction passes.
        {"TransactionContext Error: Conflict on update!", 0, false, true, false},
        // A fault of the rows: never a reason to wait.
        {"Invalid Input Error: Failed to commit: key size of 130003 bytes exceeds the maximum size of 122880 bytes "
         "for this ART",
         0, true, false, false},
        {"Invalid Input Error: Failed to append: Failed to commit: key size of 140002 bytes exceeds the maximum size "
         "of 122880 bytes",
         0, false, false, false},
        {"Constraint Error: Duplicate key \"id: 7\" violates primary key constraint.", 0, false, false, false},
        {"Invalid Input Error: Failed to append: Invalid unicode (byte sequence mismatch) detected in segment "
         "statistics update",
         0, false, false, false},
        {"Conversion Error: Could not convert string 'x' to INT64", 0, false, false, false},
        // Whatever words a row carries, its refusal is its own.
        {"Constraint Error: Duplicate key \"content: IO Error: Could not write file: No space left on device\" "
         "violates unique constraint.",
         0, false, false, false},
        {"Constraint Error: Failed to commit: PRIMARY KEY or UNIQUE constraint violation: duplicate key \"FATAL Error: "
         "Input/output error\"",
         0, true, false, false},
        {"Conversion Error: Could not convert string 'IO Error: Disk quota exceeded' to INT64", 0, false, false, false},
        {"Invalid Input Error: No space left on device", 0, false, false, false},
        // A text without DuckDB's type at its start is never waited for.
        {"No space left on device", ENOSPC, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(duckdb::cannot_write_now(c.error), c.cannot_write_now);
        EXPECT_EQ(duckdb::is_failed_write(c.error, c.error_number, c.commit), c.closes);
    }
}

TEST(StoreWriteFaults, EveryTypeOfDuckDbErrorIsNamedOnceWithWhyItPassesOrNot) {
    std::set<std::string_view> seen;
    for (const auto& kind : duckdb::error_kinds()) {
        SCOPED_TRACE(kind.type);
        EXPECT_TRUE(seen.insert(kind.type).second);
        EXPECT_FALSE(kind.why.empty());
        EXPECT_EQ(duckdb::error_type_of(std::string(kind.type) + " Error: x"), kind.type);
        EXPECT_EQ(duckdb::fault_of(std::string(kind.type) + " Error: x"), kind.fault);
    }
    // Every type DuckDB 1.4 names in its messages.
    EXPECT_EQ(seen.size(), 42u);
}

TEST(BoundedKey, ATextWithinTheBoundIsItsOwnKeyALongerOneABoundedKeyOfItsOwn) {
    EXPECT_EQ(duckdb::bounded_key("session:abc"), "session:abc");
    const std::string exact(duckdb::kMaxKeyBytes, 'a');
    EXPECT_EQ(duckdb::bounded_key(exact), exact);
    const std::string long_a = std::string(130000, 'x') + "a";
    const std::string long_b = std::string(130000, 'x') + "b";
    const std::string key = duckdb::bounded_key(long_a);
    EXPECT_EQ(key.size(), duckdb::kMaxKeyBytes);
    EXPECT_EQ(key, duckdb::bounded_key(long_a));      // the same text, the same key
    EXPECT_NE(key, duckdb::bounded_key(long_b));      // texts that differ only past the cut
    EXPECT_TRUE(key.starts_with(std::string(100, 'x')));
    // Never cut inside a character: a key of two-byte letters stays UTF-8.
    std::string cyrillic;
    for (int i = 0; i < 1000; ++i) cyrillic += "ж";
    const std::string small = duckdb::bounded_key(cyrillic, 64);
    EXPECT_LE(small.size(), 64u);
    const std::string head = small.substr(0, small.find('#'));
    EXPECT_EQ(head.size() % 2, 0u);
    EXPECT_TRUE(cyrillic.starts_with(head));
}

TEST(RefusedRows, ARowTheDatabaseRefusesIsSetAsideAndTheRowsBehindItAreWritten) {
    duckdb::clear_store_notices();
    TempDir dir;
    const std::string path = dir.file("numbers.db");
    {
        PickyStore store(path);
        for (std::int64_t n = 1; n <= 20; ++n) store.writer->push(n);
        ASSERT_TRUE(store.writer->flush());
        EXPECT_FALSE(store.writer->stats().failing);
        EXPECT_EQ(testkit::numbers_held(path), one_to_20_but_13());
        store.writer->push(21);
        ASSERT_TRUE(store.writer->flush());
    }
    const auto lines = dead_letter_lines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["row"], (nlohmann::json{{"n", 13}}));
    EXPECT_EQ(lines[0]["store"], "number store");
    EXPECT_NE(lines[0]["error"].get<std::string>().find("constraint"), std::string::npos) << lines[0].dump();
    EXPECT_EQ(lines[0]["position"], 13);
    const auto notice = notice_of("number store", duckdb::StoreCondition::SetAside);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->dead_letter, duckdb::dead_letter_path(path));
    EXPECT_EQ(notice->rows, 1u);
    // Turns are not refused for it: the store writes.
    EXPECT_FALSE(duckdb::turn_records_blocked().has_value());

    // The journal does not bring it back, and nothing is written twice.
    duckdb::clear_store_notices();
    {
        PickyStore again(path);
        ASSERT_TRUE(again.writer->flush());
    }
    auto expected = one_to_20_but_13();
    expected.push_back(21);
    EXPECT_EQ(testkit::numbers_held(path), expected);
    EXPECT_EQ(dead_letter_lines(path).size(), 1u);
}

TEST(RefusedRows, AJournalRowTheDatabaseRefusesIsSetAsideWhenTheStoreOpens) {
    duckdb::clear_store_notices();
    TempDir dir;
    const std::string path = dir.file("numbers.db");
    {
        auto child = testkit::ChildProcess::spawn("picky_numbers", path);
        ASSERT_EQ(child.next_line(), "safe");
        child.kill_hard();
    }
    EXPECT_TRUE(testkit::numbers_held(path).empty());
    {
        PickyStore next(path);  // the journal's rows are written as it opens
        EXPECT_EQ(testkit::numbers_held(path), one_to_20_but_13());
        EXPECT_FALSE(next.writer->stats().failing);
        next.writer->push(21);
        EXPECT_TRUE(next.writer->flush());
    }
    const auto lines = dead_letter_lines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["row"]["n"], 13);
    EXPECT_TRUE(notice_of("number store", duckdb::StoreCondition::SetAside).has_value());
}

TEST(RefusedRows, TheMessageStoreSetsAsideAMessageItsDatabaseRefusesAndNamesItsFileAtTheNextOpen) {
    duckdb::clear_store_notices();
    TempDir dir;
    const std::string path = dir.file("messages.db");
    // A database that takes a text once only (a constraint of its own).
    ASSERT_EQ(testkit::make_messages_taking_a_text_once(path), "");
    {
        auto store = MessageStore::open(path).value();
        ASSERT_TRUE(store->append("session:a", "user", "the same words", std::nullopt).ok());
        // Waited for: the caller hears the database's refusal.
        auto refused = store->append("session:b", "user", "the same words", std::nullopt);
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().find("constraint"), std::string::npos) << refused.error();
        // Queued: set aside, and the rows queued behind it are written.
        testkit::run([&]() -> boost::asio::awaitable<void> {
            (void)co_await store->append_queued("session:b", "user", "message", "the same words", std::nullopt);
            (void)co_await store->append_queued("session:b", "assistant", "message", "other words", std::nullopt);
            EXPECT_TRUE((co_await store->sync()).ok());
        }());
        store->flush();
        EXPECT_EQ(store->count("session:a").value(), 1u);
        EXPECT_EQ(store->count("session:b").value(), 1u);
        EXPECT_FALSE(store->writer_stats().failing);
    }
    const auto lines = dead_letter_lines(path);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line["store"], "message store");
        EXPECT_EQ(line["row"]["scope"], "session:b");
        EXPECT_EQ(line["row"]["content"], "the same words");
    }
    duckdb::clear_store_notices();
    auto reopened = MessageStore::open(path);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    const auto notice = notice_of("message store", duckdb::StoreCondition::SetAside);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->dead_letter, duckdb::dead_letter_path(path));
}

TEST(RefusedRows, AMessageWithAWordOrAScopeOfAnyLengthIsStoredAndFound) {
    duckdb::clear_store_notices();
    TempDir dir;
    const std::string path = dir.file("messages.db");
    auto store = MessageStore::open(path).value();
    const std::string blob(130000, 'x');
    const std::string long_scope = "session:" + std::string(130000, 's');
    testkit::run([&]() -> boost::asio::awaitable<void> {
        (void)co_await store->append_queued("session:a", "user", "message", "look " + blob + " here", std::nullopt);
        (void)co_await store->append_queued(long_scope, "user", "message", "a long scope", std::nullopt);
        (void)co_await store->append_queued("session:c", "user", "message", "behind them", std::nullopt);
        EXPECT_TRUE((co_await store->sync()).ok());
    }());
    store->flush();
    EXPECT_FALSE(store->writer_stats().failing);
    EXPECT_FALSE(std::filesystem::exists(duckdb::dead_letter_path(path)));
    EXPECT_EQ(store->search("session:a", blob, 5).value().size(), 1u);
    EXPECT_EQ(store->search("session:a", "look", 5).value().size(), 1u);
    const auto in_long = store->recent(long_scope, 5).value();
    ASSERT_EQ(in_long.size(), 1u);
    EXPECT_EQ(in_long[0].content, "a long scope");
    EXPECT_EQ(store->count("session:c").value(), 1u);
}

TEST(RefusedRows, ATextThatIsNotUtf8IsStoredWithReplacementCharacters) {
    TempDir dir;
    auto store = MessageStore::open(dir.file("messages.db")).value();
    ASSERT_TRUE(store->append("session:a", "tool", "bytes \xff\xfe of a program", std::nullopt).ok());
    const auto rows = store->recent("session:a", 5).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].content, "bytes \xEF\xBF\xBD\xEF\xBF\xBD of a program");
}

TEST(RefusedRows, TheNoticeOfRowsSetAsideFollowsItsFile) {
    duckdb::clear_store_notices();
    EXPECT_FALSE(duckdb::dead_letter_files_noticed());
    TempDir dir;
    const std::string path = dir.file("numbers.db");
    PickyStore store(path);
    for (std::int64_t n = 1; n <= 20; ++n) store.writer->push(n);
    ASSERT_TRUE(store.writer->flush());
    duckdb::follow_dead_letter_files();
    ASSERT_TRUE(notice_of("number store", duckdb::StoreCondition::SetAside).has_value());
    EXPECT_TRUE(duckdb::dead_letter_files_noticed());

    // The operator took the file away: the notice goes with it.
    std::filesystem::rename(duckdb::dead_letter_path(path), dir.file("dealt-with.jsonl"));
    duckdb::follow_dead_letter_files();
    EXPECT_FALSE(notice_of("number store", duckdb::StoreCondition::SetAside).has_value());
    EXPECT_FALSE(duckdb::dead_letter_files_noticed());

    // A row refused later starts a new file and names it again.
    store.writer->push(13);
    ASSERT_TRUE(store.writer->flush());
    duckdb::follow_dead_letter_files();
    const auto again = notice_of("number store", duckdb::StoreCondition::SetAside);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(dead_letter_lines(path).size(), 1u);

    // Emptied is dealt with too.
    std::filesystem::resize_file(duckdb::dead_letter_path(path), 0);
    duckdb::follow_dead_letter_files();
    EXPECT_FALSE(notice_of("number store", duckdb::StoreCondition::SetAside).has_value());
    EXPECT_FALSE(duckdb::turn_records_blocked().has_value());
}
