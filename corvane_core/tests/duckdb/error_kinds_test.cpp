// DuckDB's errors judged by their kind on real databases: a row whose text
// quotes a file fault is still the row's fault, a statement that raises an
// error with such words leaves the instance open, a conflict with another
// transaction is tried again, and a failed commit carries its cause's type.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "corvane/duckdb/appender.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/database.hpp"
#include "corvane/duckdb/dead_letters.hpp"
#include "corvane/duckdb/error_kinds.hpp"
#include "corvane/duckdb/round_write.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/message_store/message_store.hpp"
#include "support/number_journal.hpp"
#include "support/once_messages.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using testkit::TempDir;

namespace {

// Counts the lines of the dead letter file beside the database. A file that does not exist gives
// no lines, so the count is 0 when nothing was set aside.
std::size_t dead_letter_count(const std::string& database) {
    std::ifstream in(duckdb::dead_letter_path(database));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

}  // namespace

// Each text reads like a disk fault but is only the content of a row. If errors were judged by
// their words, the writer would keep waiting for the disk and hold back every row queued behind
// this one.
TEST(DuckDbErrorKinds, ARowQuotingAFileFaultsWordsIsSetAsideNotWaitedFor) {
    for (const std::string& text : {std::string("the same words: IO Error, please help"),
                                   std::string("No space left on device"),
                                   std::string("FATAL Error: Could not write file: Disk quota exceeded")}) {
        SCOPED_TRACE(text);
        duckdb::clear_store_notices();
        TempDir dir;
        const std::string path = dir.file("messages.db");
        ASSERT_EQ(testkit::make_messages_taking_a_text_once(path), "");
        {
            auto store = MessageStore::open(path).value();
            // The first append of the text is taken, and the second is refused because of the row
            // itself, with an error that must not count as a database unable to write.
            auto refused = store->append("session:b", "user", text, std::nullopt);
            ASSERT_TRUE(refused.ok()) << refused.error();
            refused = store->append("session:b", "user", text, std::nullopt);
            ASSERT_FALSE(refused.ok());
            EXPECT_FALSE(duckdb::cannot_write_now(refused.error())) << refused.error();
            // The coroutine captures by reference, which holds because run() drives it to its end
            // before this statement finishes and the lambda goes away.
            testkit::run([&]() -> boost::asio::awaitable<void> {
                (void)co_await store->append_queued("session:b", "user", "message", text, std::nullopt);
                (void)co_await store->append_queued("session:b", "assistant", "message", "behind it", std::nullopt);
                // Succeeds although the first of the two queued rows will be refused: a refusal
                // that concerns one row does not fail the wait.
                EXPECT_TRUE((co_await store->sync()).ok());
            }());
            // Waits for the queued rows to be dealt with, so the checks below see the outcome and
            // not a round still under way.
            store->flush();
            EXPECT_FALSE(store->writer_stats().failing);
            EXPECT_FALSE(duckdb::turn_records_blocked().has_value());
            // Two rows are stored: the first append of the text, and "behind it", which got past
            // the refused row queued before it.
            EXPECT_EQ(store->count("session:b").value(), 2u);
        }
        // One for the direct append that was refused and one for the same text refused from the
        // queue.
        EXPECT_EQ(dead_letter_count(path), 2u);
        // The next start does not wait for it either.
        auto reopened = MessageStore::open(path);
        // A refused row left to be written again at opening would show up here as a failing writer
        // or a changed count.
        ASSERT_TRUE(reopened.ok()) << reopened.error();
        EXPECT_FALSE((*reopened)->writer_stats().failing);
        EXPECT_EQ((*reopened)->count("session:b").value(), 2u);
    }
}

// The connection is opened on a handle the test keeps, so db->closed() can show whether an error
// made the instance close.
TEST(DuckDbErrorKinds, AStatementRaisingAFileFaultsWordsLeavesTheDatabaseOpen) {
    TempDir dir;
    auto db = duckdb::open_database(dir.file("t.db")).value();
    auto conn = duckdb::Connection::open(db).value();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a INTEGER)").ok());
    for (const char* words : {"No space left on device", "FATAL Error: database has been invalidated",
                              "IO Error: Could not write file \"x\": Input/output error"}) {
        SCOPED_TRACE(words);
        // DuckDB's error() function raises its argument as the message. None of the texts holds a
        // single quote, so they can be put into the SQL as they are.
        auto raised = conn.query(std::string("SELECT error('") + words + "')");
        ASSERT_FALSE(raised.ok());
        // The type is the one DuckDB gave the error, even where the raised text itself starts with
        // "FATAL Error:" or "IO Error:".
        EXPECT_EQ(duckdb::error_type_of(raised.error()), "Invalid Input") << raised.error();
        EXPECT_FALSE(duckdb::cannot_write_now(raised.error()));
        EXPECT_FALSE(db->closed()) << db->closed_reason();
    }
    // A real write shows that the instance still works, beyond not being marked closed.
    EXPECT_TRUE(conn.execute_batch("INSERT INTO t VALUES (1)").ok());
}

TEST(DuckDbErrorKinds, AConflictWithAnotherTransactionIsTriedAgainNotSetAside) {
    duckdb::clear_store_notices();
    TempDir dir;
    const std::string path = dir.file("counts.db");
    auto shared = duckdb::open_store_with_schema(path, "CREATE TABLE IF NOT EXISTS counts (id BIGINT PRIMARY KEY, "
                                                       "n BIGINT); INSERT INTO counts VALUES (1, 0);")
                      .value();
    // A second connection to the same file, whose open transaction has changed row 1. DuckDB does
    // not wait for such a transaction to end: another update of that row fails at once with a
    // conflict.
    auto other = duckdb::connect(path).value();
    // Another transaction holds the row.
    ASSERT_TRUE(other.execute_batch("BEGIN TRANSACTION; UPDATE counts SET n = 100 WHERE id = 1").ok());

    duckdb::DeadLetters dead("count store", path);
    const auto how = testkit::number_rows("UPDATE counts SET n = n + ? WHERE id = 1");
    std::vector<std::int64_t> round{1, 2};
    // Nothing of the round is finished and the error counts as one to wait out, so both numbers
    // stay with the caller and no dead letter file appears.
    const auto held = duckdb::write_round_or_set_aside<std::int64_t>(*shared, &dead, how, round, std::nullopt);
    EXPECT_EQ(held.finished, 0u);
    ASSERT_FALSE(held.error.empty());
    EXPECT_EQ(duckdb::error_type_of(held.error), "TransactionContext") << held.error;
    EXPECT_TRUE(duckdb::cannot_write_now(held.error));
    EXPECT_FALSE(std::filesystem::exists(duckdb::dead_letter_path(path)));

    // The other transaction ends: the same round is taken.
    ASSERT_TRUE(other.execute_batch("COMMIT").ok());
    const auto taken = duckdb::write_round_or_set_aside<std::int64_t>(*shared, &dead, how, round, std::nullopt);
    EXPECT_EQ(taken.finished, 2u);
    EXPECT_TRUE(taken.error.empty()) << taken.error;
    auto guard = shared->lock();
    // The other transaction set n to 100, then the round added 1 and 2: 103. A round partly
    // applied at the first try would give more.
    EXPECT_EQ(guard->query_count("SELECT n FROM counts WHERE id = 1").value(), 103);
}

// The statement commits on its own, so the index refuses the key only in the commit, and the error
// comes back wrapped as a failed commit. A failed commit may also mean a full disk, so the cause's
// type has to survive the wrapping.
TEST(DuckDbErrorKinds, AFailedCommitCarriesTheTypeOfItsCause) {
    TempDir dir;
    auto db = duckdb::open_database(dir.file("t.db")).value();
    auto conn = duckdb::Connection::open(db).value();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (s TEXT); CREATE INDEX by_s ON t(s)").ok());
    // A key larger than DuckDB's index takes: refused when the commit adds it.
    auto refused = conn.execute_cached("INSERT INTO t VALUES (repeat('No space left on device ', 6000))", {});
    ASSERT_FALSE(refused.ok());
    // rfind with position 0 tests only the start of the message: the type must come first, before
    // the words about the commit.
    EXPECT_EQ(refused.error().rfind("Invalid Input Error: Failed to commit: ", 0), 0u) << refused.error();
    EXPECT_FALSE(duckdb::cannot_write_now(refused.error()));
    EXPECT_FALSE(db->closed());
    EXPECT_TRUE(conn.execute_batch("INSERT INTO t VALUES ('small')").ok());
}

TEST(DuckDbErrorKinds, AnAppendersFailedCommitCarriesTheTypeOfItsCauseToo) {
    TempDir dir;
    auto db = duckdb::open_database(dir.file("t.db")).value();
    auto conn = duckdb::Connection::open(db).value();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (s TEXT); CREATE INDEX by_s ON t(s)").ok());
    // Grows by 34 bytes at a time and stops at 150,008, past the size the index takes.
    std::string huge;
    while (huge.size() < 150000) huge += "IO Error: No space left on device ";
    auto appender = duckdb::Appender::for_table(conn, "t", {"s"});
    ASSERT_TRUE(appender.ok()) << appender.error();
    appender->add(std::string_view(huge));
    // Ending the row succeeds because the row is only buffered; the index sees the key when
    // flush() writes it.
    ASSERT_TRUE(appender->end_row().ok());
    auto refused = appender->flush();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(duckdb::error_type_of(refused.error()), "Invalid Input") << refused.error();
    EXPECT_FALSE(duckdb::cannot_write_now(refused.error()));
    EXPECT_FALSE(db->closed());
}
