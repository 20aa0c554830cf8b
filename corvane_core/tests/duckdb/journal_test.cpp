// The journal of a store writer: records read back as written and a cut or
// damaged tail ends them; queued rows are safe in the journal before the
// database has them, and every reader of the file sees them; the rows of a
// writer killed with them only in its journal are written by the next writer
// of the file, once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/duckdb/recovering_open.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "support/child_process.hpp"
#include "support/number_journal.hpp"
#include "support/small_disk.hpp"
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

// Writes the round and stamps its journal mark, in one transaction.
duckdb::RoundOutcome write_numbers(duckdb::SharedConnection& conn, const std::vector<std::int64_t>& round,
                                   std::uint64_t first) {
    auto guard = conn.lock();
    auto done = duckdb::in_transaction(*guard, [&]() -> Result<void> {
        for (auto n : round)
            if (auto r = guard->execute_cached("INSERT INTO numbers VALUES (?)", {n}); !r.ok()) return Err{r.error()};
        return duckdb::stamp_journal_mark(*guard, first + round.size() - 1);
    });
    if (!done.ok()) return {0, done.error()};
    return duckdb::RoundOutcome::all(round.size());
}

// A store of numbers whose database takes its rows only when somebody reads
// the file (the apply linger is an hour). While `refuse` is set its database
// cannot write (as with a full disk); `checkpoints` counts its checkpoints.
struct NumberStore {
    duckdb::SharedConnectionPtr conn;
    std::shared_ptr<std::atomic<bool>> refuse = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> checkpoints = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> attempts = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<Numbers> writer;

    explicit NumberStore(const std::string& path, std::uint64_t restart_bytes = 64ull << 20,
                         std::uint64_t checkpoint_bytes = 4ull << 20, std::size_t room = 1u << 20,
                         std::optional<std::chrono::microseconds> sync_gather = std::nullopt) {
        conn = duckdb::open_store_with_schema(path, "CREATE TABLE IF NOT EXISTS numbers (n BIGINT);").value();
        auto journal = testkit::number_journal(conn, path, "number store");
        if (sync_gather) journal.sync_gather = *sync_gather;
        journal.restart_bytes = restart_bytes;
        journal.checkpoint_bytes = checkpoint_bytes;
        journal.room = room;
        journal.checkpoint = [c = conn, n = checkpoints]() -> Result<void> {
            auto done = duckdb::checkpoint(*c);
            if (done.ok()) ++*n;
            return done;
        };
        writer = std::make_unique<Numbers>(
            [c = conn, refuse = refuse, attempts = attempts](std::vector<std::int64_t>& round,
                                                             std::uint64_t first) -> duckdb::RoundOutcome {
                ++*attempts;
                if (*refuse) return {0, "IO Error: Could not write file: No space left on device"};
                return write_numbers(*c, round, first);
            },
            1024, 1024, std::move(journal));
    }
};


std::vector<std::int64_t> one_to(std::int64_t n) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = 1; i <= n; ++i) out.push_back(i);
    return out;
}

// Child modes: a writer that queues rows, waits until they are safe, says
// so and waits to be killed; one that waits until its database has them.
const bool kNumbersChild = testkit::register_child_mode("journal_numbers", [](const std::string& path) {
    NumberStore store(path);
    for (std::int64_t n : one_to(10)) store.writer->push(n);
    (void)testkit::run(store.writer->sync());
    testkit::child_say("safe");
    for (;;) ::pause();
});

const bool kAppliedChild = testkit::register_child_mode("journal_numbers_applied", [](const std::string& path) {
    NumberStore store(path);
    for (std::int64_t n : one_to(10)) store.writer->push(n);
    if (store.writer->flush()) testkit::child_say("applied");
    for (;;) ::pause();
});

const Pid kJournalPid = *Pid::parse("0a1b2c3d-0000-4000-8000-00000000abcd");

const bool kStoresChild = testkit::register_child_mode("journal_stores", [](const std::string& dir) {
    auto events = EventDb::open(dir + "/events.db").value();
    auto messages = MessageStore::open(dir + "/messages.db").value();
    const std::optional<std::string> s = "s1", u = "u1";
    const auto now = platform::utc_now();
    const KernelEvent script[] = {
        events::SessionCreated{kJournalPid, "s1", u, "tutor", {}, now},
        events::TurnStart{kJournalPid, s, u, 0, now},
        events::TurnEnd{kJournalPid, s, u, {12, 5, 17, 0, 30}, now},
        events::Cost{kJournalPid, s, u, 700, now},
        events::TurnStart{kJournalPid, s, u, 0, now},
        events::TurnEnd{kJournalPid, s, u, {20, 6, 26, 0, 30}, now},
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

    // The zero bytes a file keeps ahead of its records (its room) end them;
    // a record a crash left half written there is cut, not damaged.
    const std::string room(4096, '\0');
    std::string torn = file.substr(0, 2 * (whole / 3)) + room;
    torn.replace(2 * (whole / 3), 12, file.substr(2 * (whole / 3), 12));  // a header and nothing more
    std::string unwritten = file.substr(0, whole / 3) + room;
    unwritten[whole / 3 + 30] = 'x';  // a record whose first bytes never reached the disk
    struct Ending {
        const char* name;
        std::string content;
        std::size_t records;
        duckdb::JournalEnd end;
    };
    const Ending endings[] = {
        {"room after the records", file + room, 3, duckdb::JournalEnd::Room},
        {"only room", room, 0, duckdb::JournalEnd::Room},
        {"room shorter than a header", file + std::string(7, '\0'), 3, duckdb::JournalEnd::Room},
        {"a half written record in the room", torn, 2, duckdb::JournalEnd::Cut},
        {"a record written in the room but its start", unwritten, 1, duckdb::JournalEnd::Cut},
        {"damaged before the room", damaged + room, 1, duckdb::JournalEnd::Damaged},
        {"damaged last record, no room", file.substr(0, whole - 1) + "x", 2, duckdb::JournalEnd::Damaged},
        {"whole", file, 3, duckdb::JournalEnd::Whole},
    };
    for (const auto& e : endings) {
        std::size_t g = 0;
        duckdb::JournalEnd end = duckdb::JournalEnd::Whole;
        EXPECT_EQ(duckdb::parse_journal(e.content, g, &end).size(), e.records) << e.name;
        EXPECT_EQ(g, e.records * (whole / 3)) << e.name;
        EXPECT_EQ(end, e.end) << e.name;
    }
}

TEST(StoreJournal, RecordsCheckedAfterTheyWereMadeAreTheSameBytes) {
    // Payloads of 0, 1, 300 and 70,000 bytes, their checks filled in from a
    // record in the middle on, as a journal's thread does with what it takes.
    const std::string payloads[] = {"", "x", std::string(300, 'p'), std::string(70000, 'q')};
    std::string checked;
    std::string unchecked;
    std::uint64_t position = 41;
    std::size_t second = 0;
    for (const auto& payload : payloads) {
        duckdb::append_journal_record(checked, position, [&](duckdb::JournalOut& out) { out.text(std::string_view(payload)); });
        std::string bytes;
        duckdb::JournalOut(bytes).text(std::string_view(payload));
        if (position == 42) second = unchecked.size();
        duckdb::append_unchecked_journal_record(unchecked, position, bytes);
        ++position;
    }
    ASSERT_EQ(unchecked.size(), checked.size());
    std::size_t good = 0;
    EXPECT_TRUE(duckdb::parse_journal(unchecked, good).empty()) << "a record without its check reads as damage";

    const std::string before = unchecked;
    duckdb::check_journal_records(unchecked, unchecked.size());
    duckdb::check_journal_records(unchecked, unchecked.size() + 5);  // past the end: nothing to check
    EXPECT_EQ(unchecked, before);

    std::string first_only = checked.substr(0, second) + unchecked.substr(second);
    duckdb::check_journal_records(first_only, second);
    EXPECT_EQ(first_only, checked);
    duckdb::check_journal_records(unchecked, 0);
    EXPECT_EQ(unchecked, checked);
    EXPECT_EQ(duckdb::parse_journal(unchecked, good).size(), 4u);
    EXPECT_EQ(good, unchecked.size());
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
    EXPECT_TRUE(testkit::numbers_held(path).empty());  // nobody has read the file yet

    // A reader of the file, through any of its shared connections.
    auto reader = duckdb::open_store_connection(path).value();
    auto guard = reader->lock();
    EXPECT_EQ(guard->query_count("SELECT COUNT(*) FROM numbers").value(), 10);
    EXPECT_EQ(store.writer->stats().written, 10u);
}

// Rows a turn's end waits for join the journal with that wait, and a reader
// of the file (the database's round) takes them at once all the same.
TEST(StoreJournal, RowsDueWithASyncAreSafeAfterItAndEveryReaderSeesThem) {
    TempDir dir;
    const std::string path = dir.file("numbers.db");
    NumberStore store(path);
    for (std::int64_t n : one_to(4)) store.writer->push(n, Numbers::Due::WithSync);
    EXPECT_TRUE(testkit::run(store.writer->sync()));
    std::size_t good = 0;
    EXPECT_EQ(duckdb::parse_journal(read_file(duckdb::journal_path(path)), good).size(), 4u);

    for (std::int64_t n = 5; n <= 8; ++n) store.writer->push(n, Numbers::Due::WithSync);
    auto reader = duckdb::open_store_connection(path).value();
    auto guard = reader->lock();
    EXPECT_EQ(guard->query_count("SELECT COUNT(*) FROM numbers").value(), 8);
    EXPECT_EQ(duckdb::parse_journal(read_file(duckdb::journal_path(path)), good).size(), 8u);
}

// A sync asks the journal for the rows when it is called: they go to the
// disk whether or not the wait is awaited, so the waits of several stores
// asked together run at the same time.
TEST(StoreJournal, ASyncAsksForItsRowsWhenItIsCalled) {
    TempDir dir;
    const std::string path = dir.file("numbers.db");
    NumberStore store(path);
    for (std::int64_t n : one_to(4)) store.writer->push(n, Numbers::Due::WithSync);
    { auto never_awaited = store.writer->sync_result("the number store cannot write: "); }
    std::size_t good = 0;
    EXPECT_TRUE(testkit::eventually(
        [&] { return duckdb::parse_journal(read_file(duckdb::journal_path(path)), good).size() == 4u; }));
    EXPECT_TRUE(testkit::run(store.writer->sync_result("the number store cannot write: ")).ok());
}

// A sync asked for right after another waits (here for an hour, unless the
// database needs the records first), and those asked meanwhile go to the
// disk with it: one data sync serves them all, and each hears it is safe.
TEST(StoreJournal, SyncsAskedRightAfterAnotherGoToTheDiskTogether) {
    TempDir dir;
    const std::string path = dir.file("numbers.db");
    NumberStore store(path, 64ull << 20, 4ull << 20, 1u << 20, std::chrono::hours(1));
    store.writer->push(1, Numbers::Due::WithSync);
    ASSERT_TRUE(testkit::run(store.writer->sync()));
    const auto first = store.writer->stats().syncs;
    EXPECT_EQ(first, 1u);

    std::vector<boost::asio::awaitable<Result<void>>> waits;
    for (std::int64_t n = 2; n <= 6; ++n) {
        store.writer->push(n, Numbers::Due::WithSync);
        waits.push_back(store.writer->sync_result("the number store cannot write: "));
    }
    std::size_t good = 0;
    EXPECT_EQ(duckdb::parse_journal(read_file(duckdb::journal_path(path)), good).size(), 1u);  // they gather
    // A reader of the file needs the records now: the gathering ends.
    auto reader = duckdb::open_store_connection(path).value();
    EXPECT_EQ(reader->lock()->query_count("SELECT COUNT(*) FROM numbers").value(), 6);
    for (auto& wait : waits) EXPECT_TRUE(testkit::run(std::move(wait)).ok());
    EXPECT_EQ(store.writer->stats().syncs, first + 1);
    EXPECT_EQ(duckdb::parse_journal(read_file(duckdb::journal_path(path)), good).size(), 6u);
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
        EXPECT_EQ(testkit::numbers_held(path), one_to(10));
    }
    // The journal still holds rows the database took already (a crash right
    // after the database's commit): they are not written again.
    std::ofstream(duckdb::journal_path(path), std::ios::binary | std::ios::trunc) << journal;
    {
        NumberStore again(path);
        EXPECT_EQ(testkit::numbers_held(path), one_to(10));
        again.writer->push(11);
        again.writer->flush();
        EXPECT_EQ(testkit::numbers_held(path), one_to(11));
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
        // What it holds: its records (the file keeps zero bytes ahead of them).
        std::size_t held = 0;
        (void)duckdb::parse_journal(read_file(duckdb::journal_path(path)), held);
        largest = std::max<std::uintmax_t>(largest, held);
    }
    EXPECT_GT(largest, 0u);
    EXPECT_LT(largest, kBound + 64);
    store.writer->flush();
    EXPECT_EQ(testkit::numbers_held(path), one_to(200));
}

TEST(StoreJournal, ARoundTheDatabaseRefusesIsKeptAndWrittenOnceItCan) {
    duckdb::clear_store_notices();
    TempDir dir;
    const std::string path = dir.file("numbers.db");
    NumberStore store(path);
    *store.refuse = true;
    for (std::int64_t n : one_to(5)) store.writer->push(n);
    // The journal makes them safe; the database cannot take them now, and
    // whoever waits for it hears so at once.
    EXPECT_TRUE(testkit::run(store.writer->sync()));
    EXPECT_FALSE(store.writer->flush());
    EXPECT_TRUE(store.writer->stats().failing);
    EXPECT_NE(store.writer->failure().find("No space left on device"), std::string::npos);
    ASSERT_EQ(duckdb::store_notices().size(), 1u);
    EXPECT_EQ(duckdb::store_notices()[0].store, "number store");
    EXPECT_EQ(duckdb::store_notices()[0].condition, duckdb::StoreCondition::Failing);
    EXPECT_TRUE(testkit::numbers_held(path).empty());

    // Tried again (after a pause) until the database takes them, once.
    const int refused = *store.attempts;
    ASSERT_TRUE(testkit::eventually([&] { return *store.attempts > refused; }));
    *store.refuse = false;
    ASSERT_TRUE(testkit::eventually([&] { return !store.writer->stats().failing; }));
    EXPECT_TRUE(store.writer->flush());
    EXPECT_EQ(testkit::numbers_held(path), one_to(5));
    EXPECT_TRUE(duckdb::store_notices().empty());
    store.writer->push(6);
    EXPECT_TRUE(store.writer->flush());
    EXPECT_EQ(testkit::numbers_held(path), one_to(6));
}

TEST(StoreJournal, OnAFullDiskWaitsEndAtOnceAndNothingIsLostOrWrittenTwice) {
    auto disk = testkit::SmallDisk::mount(8u << 20);
    if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
    duckdb::clear_store_notices();
    const std::string path = disk->file("numbers.db");
    constexpr std::int64_t kRows = 20000;
    {
        // Its rows need more than the zero bytes its journal keeps ahead.
        NumberStore store(path, 64ull << 20, 4ull << 20, 64u << 10);
        for (std::int64_t n : one_to(5)) store.writer->push(n);
        ASSERT_TRUE(testkit::run(store.writer->sync()));
        ASSERT_TRUE(store.writer->flush());

        disk->fill();
        // Neither the journal nor the database can take more (more than the
        // pages their files have begun, and the journal's room): not safe,
        // and said at once, however often asked.
        for (std::int64_t n = 6; n <= kRows; ++n) store.writer->push(n);
        EXPECT_FALSE(store.writer->flush());
        EXPECT_TRUE(testkit::eventually([&] { return !testkit::run(store.writer->sync()); }));
        EXPECT_TRUE(duckdb::turn_records_blocked() == std::nullopt);  // a store that holds no turns

        disk->free();
        ASSERT_TRUE(testkit::eventually([&] { return testkit::run(store.writer->sync()); }));
        ASSERT_TRUE(testkit::eventually([&] { return store.writer->flush(); }));
        EXPECT_EQ(testkit::numbers_held(path), one_to(kRows));
        EXPECT_TRUE(duckdb::store_notices().empty());
    }
    // Every record of the journal reads back: a write cut short was taken
    // back before it was made again.
    std::size_t good = 0;
    duckdb::JournalEnd end = duckdb::JournalEnd::Whole;
    const std::string journal = read_file(duckdb::journal_path(path));
    (void)duckdb::parse_journal(journal, good, &end);
    EXPECT_TRUE(end == duckdb::JournalEnd::Whole || end == duckdb::JournalEnd::Room);
    EXPECT_EQ(journal.find_first_not_of('\0', good), std::string::npos);
    NumberStore again(path);
    EXPECT_EQ(testkit::numbers_held(path), one_to(kRows));
}

TEST(StoreJournal, RowsStayInTheJournalUntilACheckpointSoALostWriteAheadLogIsMadeGood) {
    // The database took the rows (in its write-ahead log) and the process
    // died; then the log was lost, or its end cut off.
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> cases = {
        {"log deleted", [](const std::string& wal) { std::filesystem::remove(wal); }},
        {"log cut by 100 bytes",
         [](const std::string& wal) { std::filesystem::resize_file(wal, std::filesystem::file_size(wal) - 100); }},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = dir.file("numbers.db");
        {
            auto child = testkit::ChildProcess::spawn("journal_numbers_applied", path);
            ASSERT_EQ(child.next_line(), "applied");
            child.kill_hard();
        }
        ASSERT_TRUE(std::filesystem::exists(path + ".wal"));
        damage(path + ".wal");
        NumberStore next(path);
        EXPECT_EQ(testkit::numbers_held(path), one_to(10));
    }
}

TEST(StoreJournal, TheJournalStartsOverOnlyAfterACheckpoint) {
    TempDir dir;
    const std::string path = dir.file("numbers.db");
    NumberStore store(path, 64ull << 20, 64);  // a checkpoint is due past 64 bytes
    for (std::int64_t n : one_to(20)) store.writer->push(n);
    ASSERT_TRUE(testkit::run(store.writer->sync()));
    ASSERT_TRUE(store.writer->flush());
    // The database has every row: the journal asks for a checkpoint, and is
    // emptied only after it.
    ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::file_size(duckdb::journal_path(path)) == 0; }));
    EXPECT_GE(*store.checkpoints, 1);
    EXPECT_EQ(testkit::numbers_held(path), one_to(20));
}

TEST(StoreJournal, ADamagedRecordAndWhatFollowsAreKeptAside) {
    TempDir dir;
    const std::string path = dir.file("numbers.db");
    std::string file;
    for (std::uint64_t p = 1; p <= 5; ++p)
        duckdb::append_journal_record(file, p, [&](duckdb::JournalOut& out) { out.i64(static_cast<std::int64_t>(p)); });
    const std::size_t record = file.size() / 5;
    file[2 * record + 21] ^= 0x40;  // the third record's payload
    { NumberStore first(path); }    // the database and its mark
    std::ofstream(duckdb::journal_path(path), std::ios::binary | std::ios::trunc) << file;
    NumberStore store(path);
    EXPECT_EQ(testkit::numbers_held(path), one_to(2));
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("numbers.db.journal.unreadable-")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0].string()), file.substr(2 * record));
    // New rows follow the readable ones.
    store.writer->push(3);
    EXPECT_TRUE(store.writer->flush());
    EXPECT_EQ(testkit::numbers_held(path), one_to(3));
}

TEST(StoreFiles, AFileThatCannotBeReadIsMovedAsideAndTheStoreStartsAfreshFromItsJournal) {
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> cases = {
        {"header overwritten",
         [](const std::string& db) {
             std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(0);
             f << std::string(4096, 'x');
         }},
        {"cut to half", [](const std::string& db) {
             std::filesystem::resize_file(db, std::filesystem::file_size(db) / 2);
         }},
        {"empty", [](const std::string& db) { std::filesystem::resize_file(db, 0); }},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        duckdb::clear_store_notices();
        TempDir dir;
        const std::string path = dir.file("messages.db");
        {
            auto store = MessageStore::open(path).value();
            for (int i = 0; i < 200; ++i)
                ASSERT_TRUE(store->append("session:s1", "user", "message number " + std::to_string(i) +
                                              std::string(2000, static_cast<char>('a' + i % 26)),
                                          std::nullopt)
                                .ok());
            ASSERT_TRUE(testkit::run(store->sync()).ok());
        }
        damage(path);
        auto store = MessageStore::open(path);
        ASSERT_TRUE(store.ok()) << store.error();
        const auto notices = duckdb::store_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].condition, duckdb::StoreCondition::MovedAside);
        EXPECT_EQ(notices[0].store, "message store");
        EXPECT_TRUE(std::filesystem::exists(notices[0].moved_to)) << notices[0].moved_to;
        EXPECT_TRUE(notices[0].moved_to.starts_with(path + ".damaged-")) << notices[0].moved_to;
        // The journal still held every message (nothing checkpointed it away).
        EXPECT_EQ((*store)->count("session:s1").value(), 200u);
    }
}

// Closing the file checkpoints it and cuts the free blocks off its end,
// while its header still counts them: such a file is whole, not cut short.
TEST(StoreFiles, AFileWhoseFreeBlocksWereCutOffOpensAsItIs) {
    duckdb::clear_store_notices();
    TempDir dir;
    const std::string path = dir.file("cut.db");
    const std::string schema = "CREATE TABLE IF NOT EXISTS kept (id BIGINT, s TEXT);";
    const auto rows_of = [](duckdb::SharedConnection& conn, const char* sql) {
        auto guard = conn.lock();
        auto rows = guard->query(sql);
        EXPECT_TRUE(rows.ok() && rows->next());
        return rows.ok() ? rows->i64(0).value() : -1;
    };
    // Three openings, each adding rows in small commits; the last one
    // deletes the first one's rows.
    for (int opening = 0; opening < 3; ++opening) {
        SCOPED_TRACE(opening);
        auto conn = duckdb::open_store_with_schema(path, schema, "test store", "test");
        ASSERT_TRUE(conn.ok()) << conn.error();
        ASSERT_TRUE(duckdb::store_notices().empty()) << duckdb::store_notices()[0].moved_to;
        auto guard = (*conn)->lock();
        for (int k = 0; k < 30; ++k) {
            const std::string first = std::to_string(opening * 100000 + k * 1000);
            ASSERT_TRUE(guard->execute_batch("INSERT INTO kept SELECT range + " + first +
                                             ", repeat(md5(CAST(range AS TEXT)), 3) FROM range(1000)")
                            .ok());
        }
        if (opening == 2) {
            ASSERT_TRUE(guard->execute_batch("DELETE FROM kept WHERE id < 100000").ok());
        }
    }
    const auto size = std::filesystem::file_size(path);
    auto conn = duckdb::open_store_with_schema(path, schema, "test store", "test");
    ASSERT_TRUE(conn.ok()) << conn.error();
    // The header counts more blocks than the file holds: free ones.
    const auto counted = rows_of(**conn, "SELECT total_blocks FROM pragma_database_size()");
    const auto block = rows_of(**conn, "SELECT block_size FROM pragma_database_size()");
    EXPECT_GT(3 * 4096 + counted * block, static_cast<std::int64_t>(size));
    EXPECT_TRUE(duckdb::store_notices().empty());
    EXPECT_EQ(rows_of(**conn, "SELECT count(*) FROM kept"), 60000);
}

TEST(DuckDbFailedWrite, AFailedCommitClosesTheDatabaseAndItOpensAgainFromItsFiles) {
    auto disk = testkit::SmallDisk::mount(4u << 20);
    if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string path = disk->file("t.db");
    auto conn = duckdb::open_store_with_schema(
                    path, "SET checkpoint_threshold = '1TB'; CREATE TABLE t (id BIGINT PRIMARY KEY, s TEXT);")
                    .value();
    auto insert = [&](std::int64_t id) {
        auto guard = conn->lock();
        return guard->execute_cached("INSERT INTO t VALUES (?, repeat(md5(CAST(? AS TEXT)), 40))", {id, id});
    };
    std::int64_t id = 1;
    for (; id <= 10; ++id) ASSERT_TRUE(insert(id).ok());
    disk->fill();
    // The first insert that cannot be written closes the database; later
    // ones fail at once (DuckDB's memory of the failed one is not trusted:
    // it kept its key, and crashed on the next insert).
    Result<std::uint64_t> failed = insert(id++);
    for (int i = 0; i < 2000 && failed.ok(); ++i) failed = insert(id++);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(duckdb::cannot_write_now(failed.error())) << failed.error();
    const std::int64_t first_failed = id - 1;
    auto again = insert(first_failed);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(duckdb::cannot_write_now(again.error())) << again.error();

    disk->free();
    // Opened again from its files: what was committed, and nothing of the
    // failed insert; the same key goes in now.
    std::int64_t rows = 0;
    ASSERT_TRUE(testkit::eventually([&] {
        auto guard = conn->lock();
        auto n = guard->query_count("SELECT COUNT(*) FROM t");
        if (!n.ok()) return false;
        rows = n.value();
        return true;
    }));
    EXPECT_EQ(rows, first_failed - 1);
    EXPECT_TRUE(insert(first_failed).ok());
    EXPECT_GE(conn->reopens(), 1u);
}

}  // namespace

namespace {

// A store of numbers whose first round fails as a write the database's
// memory does not match: the journal's mark moved (as a failed commit's
// memory may show it) while the rows never reached the files, and the
// database was not opened again.
struct UntrustedFailureStore {
    duckdb::SharedConnectionPtr conn;
    std::shared_ptr<std::atomic<int>> attempts = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<Numbers> writer;

    explicit UntrustedFailureStore(const std::string& path) {
        conn = duckdb::open_store_with_schema(path, "CREATE TABLE IF NOT EXISTS numbers (n BIGINT);").value();
        auto journal = testkit::number_journal(conn, path, "number store");
        writer = std::make_unique<Numbers>(
            [c = conn, attempts = attempts](std::vector<std::int64_t>& round,
                                            std::uint64_t first) -> duckdb::RoundOutcome {
                if ((*attempts)++ == 0) {
                    auto guard = c->lock();
                    auto moved = duckdb::in_transaction(
                        *guard, [&] { return duckdb::stamp_journal_mark(*guard, first + round.size() - 1); });
                    EXPECT_TRUE(moved.ok());
                    return {0, "IO Error: Failed to commit: Could not write file: No space left on device"};
                }
                return write_numbers(*c, round, first);
            },
            1024, 1024, std::move(journal));
    }
};

}  // namespace

TEST(StoreJournal, AFailedRoundIsWrittenAgainWholeUnlessTheFilesSayTheyHoldIt) {
    duckdb::clear_store_notices();
    TempDir dir;
    const std::string path = dir.file("numbers.db");
    {
        UntrustedFailureStore store(path);
        for (std::int64_t n : one_to(8)) store.writer->push(n);
        ASSERT_TRUE(testkit::run(store.writer->sync()));
        ASSERT_TRUE(testkit::eventually([&] { return store.writer->flush(); }));
        EXPECT_GE(*store.attempts, 2);
        EXPECT_EQ(testkit::numbers_held(path), one_to(8));
    }
    // And the next start finds every row.
    NumberStore again(path);
    EXPECT_TRUE(again.writer->flush());
    EXPECT_EQ(testkit::numbers_held(path), one_to(8));
}
