// Opening the event database: schema, migration of older files, backfill.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/log/log.hpp"
#include "event_db/event_db_test_support.hpp"

using namespace corvane;
using testkit::count_of;
using testkit::rows_text;
using testkit::TempDir;

namespace {

// Builds a file as an earlier version left it: `sql` runs on a fresh database.
void seed(const std::string& path, const std::string& sql) {
    // Creating the parent first lets a caller seed a path in a directory that does not exist yet.
    // For a path directly inside the temporary directory the call changes nothing.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The connection is a local, so this handle is gone before the test calls EventDb::open on the
    // same path.
    auto conn = duckdb::connect(path);
    // A fatal assertion leaves just this helper, not the calling test, and it needs a void return
    // type. After a failed seed the test body still runs on, so read the first failure reported,
    // not the later ones.
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto r = conn->execute_batch(sql);
    ASSERT_TRUE(r.ok()) << r.error();
}

// Compared with the columns the tests read back, session_history here has no warnings, tool_errors
// or monetary_micros, and none of the indexes are created. Keep it that way: adding them would
// leave the migration tests with nothing to migrate. The id default draws on events_seq, so seeded
// events can leave out their id.
const char* kOldLayout = R"sql(
CREATE SEQUENCE events_seq;
CREATE TABLE events (id BIGINT PRIMARY KEY DEFAULT nextval('events_seq'), timestamp TIMESTAMP NOT NULL,
    session_id TEXT, user_id TEXT, pid TEXT NOT NULL, event_type TEXT NOT NULL, payload JSON);
CREATE TABLE session_history (session_id TEXT PRIMARY KEY, pid TEXT, user_id TEXT, template TEXT,
    created_at TIMESTAMP, last_event_at TIMESTAMP, end_type TEXT, turns BIGINT NOT NULL DEFAULT 0,
    tool_calls BIGINT NOT NULL DEFAULT 0, errors BIGINT NOT NULL DEFAULT 0,
    prompt_tokens BIGINT NOT NULL DEFAULT 0, completion_tokens BIGINT NOT NULL DEFAULT 0,
    spent_total BIGINT NOT NULL DEFAULT 0, max_total BIGINT);
)sql";

TEST(EventDbOpen, NewFileGetsTheWholeSchemaInANewDirectory) {
    TempDir dir;
    // The capture has to exist before the open, since the messages checked below are logged while
    // the database opens.
    log::ScopedCapture logs;
    // Neither "a" nor "b" exists in the fresh directory, so the open has to create both levels.
    const std::string path = dir.file("a/b/events.db");
    auto db = EventDb::open(path);
    ASSERT_TRUE(db.ok()) << db.error();
    auto& conn = *db.value()->connection();
    // DuckDB names a database after its file without the extension, hence 'events' for events.db.
    // The filter keeps objects of other attached databases out of the exact list, so a new table
    // or index in the schema must be added to the expected text.
    EXPECT_EQ(rows_text(conn, "SELECT table_name FROM duckdb_tables() WHERE database_name = 'events' ORDER BY 1"),
              R"([["events"],["feedback_tally"],["feedback_tally_mark"],["session_history"],["store_journal"]])");
    EXPECT_EQ(rows_text(conn, "SELECT index_name FROM duckdb_indexes() WHERE database_name = 'events' ORDER BY 1"),
              R"([["idx_events_session"],["idx_events_type"],["idx_events_user"],["idx_session_history_last"]])");
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM duckdb_sequences() WHERE sequence_name = 'events_seq'"), 1);
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM session_history"), 0);
    EXPECT_EQ(logs->count("EventDb opened"), 1u);
    // This one is an ASSERT because the next line indexes the first match, which must exist.
    ASSERT_EQ(logs->count("event DB open timing"), 1u);
    EXPECT_EQ(logs->find("event DB open timing")[0].field("path"), path);
    // A new file has no events, so the roll-up being empty must not be enough to trigger a
    // backfill.
    EXPECT_EQ(logs->count("EventDb: backfilled session_history from events"), 0u);
}

// The seeded roll-up already has rows, so what is tested is the added columns alone. Existing
// values must survive (s1 keeps its 3 turns), and the new counters must read as 0 and not NULL,
// also for s2, which has no last event.
TEST(EventDbOpen, OldLayoutGetsTheNewColumnsWithZeros) {
    TempDir dir;
    const std::string path = dir.file("events.db");
    seed(path, std::string(kOldLayout) +
                   "INSERT INTO session_history (session_id, pid, last_event_at, turns) "
                   "VALUES ('s1', 'p1', TIMESTAMP '2026-01-01 00:00:00', 3), ('s2', 'p2', NULL, 0);");
    auto db = EventDb::open(path);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(rows_text(*db.value()->connection(),
                        "SELECT session_id, turns, warnings, tool_errors, monetary_micros FROM session_history "
                        "ORDER BY 1"),
              R"([["s1",3,0,0,0],["s2",0,0,0,0]])");
}

// Builds the roll-up from events alone. Each s1 event feeds a different column, while the
// turn_start row carries another user and pid that must not reach the result. The later
// session_expired replaces session_closed as the end, and the tool_result counts both as a warning
// and as a tool error. The final event has no session and must give no row.
TEST(EventDbOpen, EventsWithSessionsAndNoRollUpAreBackfilledOnce) {
    TempDir dir;
    const std::string path = dir.file("events.db");
    seed(path, std::string(kOldLayout) + R"sql(
INSERT INTO events (timestamp, session_id, user_id, pid, event_type, payload) VALUES
 ('2026-01-01 10:00:00', 's1', 'u1', 'aaaaaaaa', 'session_created', '{"template":"tutor","template_vars":null}'),
 ('2026-01-01 10:00:01', 's1', 'u9', 'bbbbbbbb', 'turn_start', '{"round":1}'),
 ('2026-01-01 10:00:02', 's1', 'u1', 'aaaaaaaa', 'tool_call', '{"request":{"arguments":"{}","id":"c","name":"t"}}'),
 ('2026-01-01 10:00:03', 's1', 'u1', 'aaaaaaaa', 'tool_result', '{"content":"x","content_len":1,"name":"t","success":false,"warning":"w"}'),
 ('2026-01-01 10:00:04', 's1', 'u1', 'aaaaaaaa', 'turn_end', '{"cached_tokens":0,"completion_tokens":4,"prompt_tokens":7,"total_tokens":11}'),
 ('2026-01-01 10:00:05', 's1', 'u1', 'aaaaaaaa', 'budget_consumed', '{"spent_total":40,"max_total":100,"tokens":11}'),
 ('2026-01-01 10:00:06', 's1', 'u1', 'aaaaaaaa', 'budget_consumed', '{"spent_total":30,"max_total":90,"tokens":1}'),
 ('2026-01-01 10:00:07', 's1', 'u1', 'aaaaaaaa', 'cost', '{"monetary_micros":250}'),
 ('2026-01-01 10:00:08', 's1', 'u1', 'aaaaaaaa', 'session_closed', '{"template":"tutor","template_vars":null}'),
 ('2026-01-01 10:00:09', 's1', 'u1', 'aaaaaaaa', 'session_expired', '{"template":"tutor","template_vars":null}'),
 ('2026-01-01 09:00:00', 's2', 'u2', 'cccccccc', 'error', '{"message":"boom"}'),
 ('2026-01-01 09:00:00', NULL, NULL, 'dddddddd', 'error', '{"message":"no session"}');
)sql");
    log::ScopedCapture logs;
    auto db = EventDb::open(path);
    ASSERT_TRUE(db.ok()) << db.error();
    const std::string query =
        "SELECT session_id, pid, user_id, template, CAST(created_at AS VARCHAR), CAST(last_event_at AS VARCHAR), "
        "end_type, turns, tool_calls, errors, warnings, tool_errors, prompt_tokens, completion_tokens, spent_total, "
        "max_total, monetary_micros FROM session_history ORDER BY 1";
    // For s1 the spent total is 40, the larger of 40 and 30, not the last one or their sum, and
    // the limit is 100, not the later 90. For s2 there is just an error event: it counts 1 error
    // and sets the last time, but pid and user stay null although the event has both, because no
    // session_created row introduced the session.
    const std::string expected =
        R"([["s1","aaaaaaaa","u1","tutor","2026-01-01 10:00:00","2026-01-01 10:00:09","session_expired",)"
        R"(1,1,0,1,1,7,4,40,100,250],)"
        R"(["s2",null,null,null,null,"2026-01-01 09:00:00",null,0,0,1,0,0,0,0,0,null,0]])";
    EXPECT_EQ(rows_text(*db.value()->connection(), query), expected);
    EXPECT_EQ(logs->count("EventDb: backfilled session_history from events"), 1u);

    // A roll-up that holds rows is never backfilled again, however incomplete.
    {
        // The inner block ends the lock on the connection before the database is closed and opened
        // again below.
        auto conn = db.value()->connection()->lock();
        ASSERT_TRUE(conn->execute_batch("DELETE FROM session_history WHERE session_id = 's2'").ok());
    }
    // Overwriting the result destroys the EventDb it held. Without this the second open could
    // share the live connection, as the test of two opens shows, and would not exercise a real
    // reopening.
    db = Err{std::string("closed")};
    auto again = EventDb::open(path);
    ASSERT_TRUE(again.ok());
    // Just s1 is left. The event of s2 is still in the events table, so a second backfill would
    // bring its row back and make the count 2.
    EXPECT_EQ(count_of(*again.value()->connection(), "SELECT COUNT(*) FROM session_history"), 1);
}

// The roll-up is empty and events are present, yet the single event has no session_id. The
// condition for a backfill is therefore events with a session, not merely events, and the log must
// not claim that one ran.
TEST(EventDbOpen, EventsWithoutSessionsAreNotBackfilled) {
    TempDir dir;
    const std::string path = dir.file("events.db");
    seed(path, std::string(kOldLayout) +
                   "INSERT INTO events (timestamp, pid, event_type, payload) "
                   "VALUES ('2026-01-01 10:00:00', 'aaaaaaaa', 'error', '{}');");
    log::ScopedCapture logs;
    auto db = EventDb::open(path);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(count_of(*db.value()->connection(), "SELECT COUNT(*) FROM session_history"), 0);
    EXPECT_EQ(logs->count("EventDb: backfilled session_history from events"), 0u);
}

TEST(EventDbOpen, AFileThatIsNotADatabaseIsKeptAsideUntouchedAndTheStoreStartsAfresh) {
    // Notices outlive a single database object, so earlier ones are cleared to make the exact
    // count of 1 below hold whatever ran before in the same process.
    duckdb::clear_store_notices();
    TempDir dir;
    const std::string path = dir.file("events.db");
    const std::string garbage(8192, 'x');
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file is closed before the open looks at it.
    std::ofstream(path, std::ios::binary) << garbage;
    auto db = EventDb::open(path);
    ASSERT_TRUE(db.ok()) << db.error();
    const auto notices = duckdb::store_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].store, "event store");
    EXPECT_NE(notices[0].error.find("not a valid DuckDB database file"), std::string::npos) << notices[0].error;
    // The notice says where the file went. Reading it back in binary and comparing all 8192 bytes
    // shows that it was moved and not rewritten.
    std::ifstream in(notices[0].moved_to, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
    // The store opened in its place must answer queries and start with no sessions.
    EXPECT_TRUE(db.value()->list_sessions(10, 0).value().empty());
}

TEST(EventDbOpen, TwoOpensOfOneFileShareTheConnection) {
    TempDir dir;
    auto a = EventDb::open(dir.file("events.db"));
    // The extra "." spells the same file differently, so sharing must depend on the file meant and
    // not on the text of the path. The first result is still alive here, which keeps its
    // connection there to be shared.
    auto b = EventDb::open((dir.path() / "." / "events.db").string());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value()->connection(), b.value()->connection());
}

}  // namespace

namespace {

// One event row's journal record as a run writes it: the row, then its
// session's whole contribution (session, process, user, template, creation
// and last times, end, counters, limit).
void journal_row(std::string& out, std::uint64_t position, std::int64_t micros, std::string_view type,
                 std::optional<std::string> template_name, std::optional<std::string> created_at,
                 std::string_view time, std::int64_t turns, std::int64_t prompt, std::int64_t completion) {
    // The fields are positional, with no names in the record, so the order of the calls in this
    // lambda must match what the reader expects. A field moved or left out shifts the ones after
    // it.
    duckdb::append_journal_record(out, position, [&](duckdb::JournalOut& o) {
        o.i64(micros).text(std::string_view("p1")).text(type).text(std::string_view("{}"));
        o.text(std::optional<std::string>("s1")).text(std::optional<std::string>("u1"));
        o.flag(true);
        o.text(std::string_view("s1")).text(std::string_view("p1")).text(std::optional<std::string>("u1"));
        // The closing empty optional is the end type: neither record ends the session.
        o.text(template_name).text(created_at).text(time).text(std::optional<std::string>());
        // Nine counters in a fixed order: turns comes first, prompt and completion tokens are
        // sixth and seventh, and the others are zero.
        for (std::int64_t n : {turns, std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, prompt,
                               completion, std::int64_t{0}, std::int64_t{0}})
            o.i64(n);
        o.number(std::nullopt);
    });
}

}  // namespace

// No database file exists beforehand, just the journal beside its path, so the open must create
// the schema before it can apply the records.
TEST(EventDbOpen, AJournalLeftByAnEarlierRunPutsItsRowsAndTheirSessionIntoTheDatabase) {
    TempDir dir;
    const std::string path = dir.file("events.db");
    // 2027-01-04 10:00:00.250000 and 10:00:01.500000 UTC.
    const std::int64_t first = 1799056800250000, second = 1799056801500000;
    std::string records;
    journal_row(records, 1, first, "session_created", "support", "2027-01-04 10:00:00.250000",
                "2027-01-04 10:00:00.250000", 0, 0, 0);
    // The second record carries no template and no creation time. Merging it must keep the values
    // of the first record and not blank them.
    journal_row(records, 2, second, "turn_end", std::nullopt, std::nullopt, "2027-01-04 10:00:01.500000", 1, 12, 20);
    {
        // The block closes the stream, so the whole journal is on disk before the open reads it.
        std::ofstream out(duckdb::journal_path(path), std::ios::binary);
        out << records;
    }
    auto db = EventDb::open(path);
    ASSERT_TRUE(db.ok()) << db.error();
    auto& conn = *db.value()->connection();
    EXPECT_EQ(rows_text(conn, "SELECT event_type, session_id, user_id, pid, CAST(timestamp AS TEXT) FROM events ORDER BY id"),
              R"([["session_created","s1","u1","p1","2027-01-04 10:00:00.25"],)"
              R"(["turn_end","s1","u1","p1","2027-01-04 10:00:01.5"]])");
    // Both contributions land in one row: template and creation time from the first, last event
    // time from the second, and counters added up, so turns is 0 + 1 = 1. DuckDB prints fractions
    // without trailing zeros, so .250000 reads .25.
    EXPECT_EQ(rows_text(conn, "SELECT session_id, pid, user_id, template, CAST(created_at AS TEXT), "
                              "CAST(last_event_at AS TEXT), turns, prompt_tokens, completion_tokens FROM session_history"),
              R"([["s1","p1","u1","support","2027-01-04 10:00:00.25","2027-01-04 10:00:01.5",1,12,20]])");
}
