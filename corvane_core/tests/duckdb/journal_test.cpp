// The journal of a store writer: records read back as written and a cut or
// damaged tail ends them; queued rows are safe in the journal before the
// database has them, and every reader of the file sees them; the rows of a
// writer killed with them only in its journal are written by the next writer
// of the file, once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/message_store/message_store.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using testkit::TempDir;

namespace {

using Numbers = duckdb::BatchWriter<std::int64_t>;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A store of numbers whose database takes its rows only when somebody reads
// the file (the apply linger is an hour).
struct NumberStore {
    duckdb::SharedConnectionPtr conn;
    std::unique_ptr<Numbers> writer;

    explicit NumberStore(const std::string& path, std::uint64_t restart_bytes = 64ull << 20) {
        conn = duckdb::open_store_with_schema(path, "CREATE TABLE IF NOT EXISTS numbers (n BIGINT);").value();
        std::uint64_t applied = 0;
        {
            auto guard = conn->lock();
            EXPECT_TRUE(duckdb::create_journal_mark(*guard).ok());
            applied = duckdb::read_journal_mark(*guard).value();
        }
        duckdb::Journaled<std::int64_t> journal{
            duckdb::journal_path(path), [](const std::int64_t& n, duckdb::JournalOut& out) { out.i64(n); },
            [](duckdb::JournalIn& in) -> std::optional<std::int64_t> {
                const auto n = in.i64();
                if (!in.complete()) return std::nullopt;
                return n;
            },
            applied, conn->barrier(), std::chrono::hours(1), restart_bytes};
        writer = std::make_unique<Numbers>(
            [c = conn](std::vector<std::int64_t>& round, std::uint64_t first) {
                auto guard = c->lock();
                auto done = duckdb::in_transaction(*guard, [&]() -> Result<void> {
                    for (auto n : round)
                        if (auto r = guard->execute_cached("INSERT INTO numbers VALUES (?)", {n}); !r.ok())
                            return Err{r.error()};
                    return duckdb::stamp_journal_mark(*guard, first + round.size() - 1);
                });
                EXPECT_TRUE(done.ok()) << done.error();
            },
            1024, 1024, std::move(journal));
    }
};

// The numbers the database holds, read without passing the barrier.
std::vector<std::int64_t> held(const std::string& path) {
    auto conn = duckdb::connect(path);
    EXPECT_TRUE(conn.ok()) << conn.error();
    std::vector<std::int64_t> out;
    if (!conn.ok()) return out;
    auto rows = conn->query("SELECT n FROM numbers ORDER BY n");
    EXPECT_TRUE(rows.ok()) << rows.error();
    while (rows.ok() && rows->next()) out.push_back(rows->i64(0).value());
    return out;
}

std::vector<std::int64_t> one_to(std::int64_t n) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = 1; i <= n; ++i) out.push_back(i);
    return out;
}

// Child modes: a writer that queues rows, waits until they are safe, says
// so and waits to be killed.
const bool kNumbersChild = testkit::register_child_mode("journal_numbers", [](const std::string& path) {
    NumberStore store(path);
    for (std::int64_t n : one_to(10)) store.writer->push(n);
    testkit::run(store.writer->sync());
    testkit::child_say("safe");
    for (;;) ::pause();
});

const Pid kPid = *Pid::parse("0a1b2c3d-0000-4000-8000-00000000abcd");

const bool kStoresChild = testkit::register_child_mode("journal_stores", [](const std::string& dir) {
    auto events = EventDb::open(dir + "/events.db").value();
    auto messages = MessageStore::open(dir + "/messages.db").value();
    const std::optional<std::string> s = "s1", u = "u1";
    const auto now = platform::utc_now();
    const KernelEvent script[] = {
        events::SessionCreated{kPid, "s1", u, "tutor", {}, now},
        events::TurnStart{kPid, s, u, 0, now},
        events::TurnEnd{kPid, s, u, {12, 5, 17, 0, 30}, now},
        events::Cost{kPid, s, u, 700, now},
        events::TurnStart{kPid, s, u, 0, now},
        events::TurnEnd{kPid, s, u, {20, 6, 26, 0, 30}, now},
    };
    testkit::run([&]() -> boost::asio::awaitable<void> {
        for (const auto& e : script) co_await events->on_event(e);
        (void)co_await messages->append_queued("session:s1", "user", "message", "Where is the tower?", std::nullopt);
        (void)co_await messages->append_queued("session:s1", "assistant", "message", "In Paris.", R"({"round":0})");
        co_await events->sync();
        co_await messages->sync();
    }());
    testkit::child_say("safe");
    for (;;) ::pause();
});

TEST(StoreJournal, RecordsReadBackUntilACutOrDamagedOne) {
    std::string file;
    for (std::uint64_t p = 7; p <= 9; ++p)
        duckdb::append_journal_record(file, p, [&](duckdb::JournalOut& out) {
            out.i64(-static_cast<std::int64_t>(p)).text(std::string_view("row")).text(std::optional<std::string>());
        });
    std::size_t good = 0;
    auto records = duckdb::parse_journal(file, good);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(good, file.size());
    EXPECT_EQ(records[1].position, 8u);
    duckdb::JournalIn in(records[1].payload);
    EXPECT_EQ(in.i64(), -8);
    EXPECT_EQ(in.text(), "row");
    EXPECT_EQ(in.opt_text(), std::nullopt);
    EXPECT_TRUE(in.complete());
    duckdb::JournalIn past(records[1].payload);
    (void)past.i64();
    (void)past.i64();
    (void)past.i64();  // reads past what the record holds (8 + 11 + 1 bytes)
    EXPECT_FALSE(past.ok());

    const std::size_t whole = good;
    struct Case {
        const char* name;
        std::string content;
        std::size_t records;
    };
    std::string damaged = file;
    damaged[whole / 3 + 25] ^= 0x20;  // a byte of the second record's payload
    const Case cases[] = {
        {"cut inside the last record", file.substr(0, whole - 1), 2},
        {"cut inside a header", file.substr(0, whole / 3 + 5), 1},
        {"damaged payload", damaged, 1},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        std::size_t g = 0;
        EXPECT_EQ(duckdb::parse_journal(c.content, g).size(), c.records) << c.name;
        EXPECT_EQ(g, c.records * (whole / 3)) << c.name;
    }
}

TEST(StoreJournal, QueuedRowsAreSafeBeforeTheDatabaseHasThemAndEveryReaderSeesThem) {
    TempDir dir;
    const std::string path = dir.file("numbers.db");
    NumberStore store(path);
    for (std::int64_t n : one_to(10)) store.writer->push(n);
    testkit::run(store.writer->sync());
    std::size_t good = 0;
    const std::string journal = read_file(duckdb::journal_path(path));
    EXPECT_EQ(duckdb::parse_journal(journal, good).size(), 10u);
    EXPECT_TRUE(held(path).empty());  // nobody has read the file yet

    // A reader of the file, through any of its shared connections.
    auto reader = duckdb::open_store_connection(path).value();
    auto guard = reader->lock();
    EXPECT_EQ(guard->query_count("SELECT COUNT(*) FROM numbers").value(), 10);
    EXPECT_EQ(store.writer->stats().written, 10u);
}

TEST(StoreJournal, AKilledWritersRowsAreWrittenByTheNextWriterOnce) {
    TempDir dir;
    const std::string path = dir.file("numbers.db");
    {
        auto child = testkit::ChildProcess::spawn("journal_numbers", path);
        ASSERT_EQ(child.next_line(), "safe");
        child.kill_hard();
    }
    const std::string journal = read_file(duckdb::journal_path(path));
    {
        NumberStore next(path);  // writes the journal's rows as it opens
        EXPECT_EQ(held(path), one_to(10));
    }
    // The journal still holds rows the database took already (a crash right
    // after the database's commit): they are not written again.
    std::ofstream(duckdb::journal_path(path), std::ios::binary | std::ios::trunc) << journal;
    {
        NumberStore again(path);
        EXPECT_EQ(held(path), one_to(10));
        again.writer->push(11);
        again.writer->flush();
        EXPECT_EQ(held(path), one_to(11));
    }
}

TEST(StoreJournal, EventsAndMessagesOfAKilledServerAreThereAfterTheStoresOpen) {
    TempDir dir;
    {
        auto child = testkit::ChildProcess::spawn("journal_stores", dir.path().string());
        ASSERT_EQ(child.next_line(), "safe");
        child.kill_hard();
    }
    for (int open = 0; open < 2; ++open) {  // the second opening finds nothing more to write
        SCOPED_TRACE(open);
        auto events = EventDb::open(dir.file("events.db")).value();
        auto row = events->get_session("s1");
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->template_name, "tutor");
        EXPECT_EQ(row->turns, 2);
        EXPECT_EQ(row->prompt_tokens, 32);
        EXPECT_EQ(row->completion_tokens, 11);
        EXPECT_EQ(row->monetary_micros, 700);
        EXPECT_EQ(events->events_for_session("s1", 100).value().size(), 6u);
        auto messages = MessageStore::open(dir.file("messages.db")).value();
        auto stored = messages->recent("session:s1", 10).value();
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0].content, "Where is the tower?");
        EXPECT_EQ(stored[1].role, "assistant");
        EXPECT_EQ(stored[1].meta, std::optional<std::string>(R"({"round":0})"));
        EXPECT_EQ(messages->search("session:s1", "tower", 5).value().size(), 1u);  // its words indexed
    }
}

TEST(StoreJournal, AFullJournalStartsOverOnceTheDatabaseHoldsItAll) {
    // Rows made safe one by one while the database would take them only in
    // an hour: the journal waits for the database whenever it has grown
    // past its bound, so it never holds much more than that.
    TempDir dir;
    const std::string path = (dir.path() / "numbers.db").string();
    constexpr std::uint64_t kBound = 256;
    NumberStore store(path, kBound);
    std::uintmax_t largest = 0;
    for (std::int64_t n : one_to(200)) {
        store.writer->push(n);
        testkit::run(store.writer->sync());
        largest = std::max(largest, std::filesystem::file_size(duckdb::journal_path(path)));
    }
    EXPECT_GT(largest, 0u);
    EXPECT_LT(largest, kBound + 64);
    store.writer->flush();
    EXPECT_EQ(held(path), one_to(200));
}

}  // namespace
