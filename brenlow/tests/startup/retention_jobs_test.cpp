// Every store's retention job on real stores: a store with rows of three
// days and a one-day retention keeps nothing older than a day, 0 keeps
// everything, a backlog goes in bounded rounds with reads and writes
// between them, and a round that does not fit the store's memory fails
// alone.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "brenlow/startup/retention_jobs.hpp"
#include "corvane/jsonl_logger/trace_files.hpp"
#include "corvane/log/log.hpp"
#include "support/retention_run.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow;
using namespace std::chrono_literals;

namespace {

using brenlow::testkit::run_retention_job;

// Holds the store's lock for the whole batch and lets it go on return. ASSERT_TRUE needs a void
// function, and a failed batch ends just this helper: the test is marked failed with the SQL in
// its message, but the caller's next statement still runs.
void exec(corvane::duckdb::SharedConnection& db, const std::string& sql) {
    auto conn = db.lock();
    auto done = conn->execute_batch(sql);
    ASSERT_TRUE(done.ok()) << done.error() << "\n" << sql;
}

// Reads the first column of the first row. A failed query or an empty result gives -1, a number no
// count(*) yields, so the caller's comparison fails and no error has to be passed on.
std::int64_t count(corvane::duckdb::SharedConnection& db, const std::string& sql) {
    auto conn = db.lock();
    auto rows = conn->query_cached(sql);
    if (!rows.ok() || !rows->next()) return -1;
    return rows->i64(0).value();
}

// The ages of the rows each test store gets: 3 days, 2 days, 12 hours.
constexpr const char* kAges[] = {"INTERVAL 3 DAY", "INTERVAL 2 DAY", "INTERVAL 12 HOUR"};

// A store of rows of those ages, its job and how many of its rows there are.
struct Fixture {
    // Shown in the failure trace, and also read as a key: the test with 0 days picks the expected
    // count by comparing it with "messages".
    std::string name;
    // Creates the store in the given folder and fills it. It must run before `job` and `counts`,
    // which reach the store through the pointer that this call sets.
    std::function<void(corvane::testkit::TempDir&)> open;
    // Builds a new job for the store at each call, so one fixture can be run with 1 day, again
    // with 1 day, or with 0.
    std::function<retention::RetentionJob(std::int64_t days)> job;
    std::vector<std::function<std::int64_t()>> counts;  // rows of each table the job purges
};

// Builds the fixtures with no store open yet. Each block's lambdas share one outer shared_ptr by
// value, and `open` later assigns the store inside it. If they captured the inner pointer itself,
// `job` and `counts` would keep the null copy from before the store was opened.
std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    {
        auto store = std::make_shared<std::shared_ptr<corvane::MessageStore>>();
        out.push_back({"messages",
                       [store](corvane::testkit::TempDir& dir) {
                           *store = corvane::MessageStore::open(dir.file("messages.db")).value();
                           for (int i = 0; i < 3; ++i) {
                               // Going through append rather than a plain INSERT gives the message
                               // its index rows as well, which the second count below relies on.
                               auto id = (*store)->append("session:s" + std::to_string(i), "user", "words here", {});
                               ASSERT_TRUE(id.ok());
                               // append is given no time here, so the row is aged afterwards by
                               // its id: message 0 becomes three days old, message 1 two days,
                               // message 2 twelve hours.
                               exec(*(*store)->connection(), "UPDATE messages SET created_at = now() - " +
                                                                 std::string(kAges[i]) + " WHERE id = " + std::to_string(*id));
                           }
                       },
                       [store](std::int64_t days) { return startup::message_retention_job(*store, days); },
                       {[store] { return count(*(*store)->connection(), "SELECT count(*) FROM messages"); },
                        [store] {
                            // A message can have several index rows, so the distinct message ids
                            // are counted. That makes this figure go from 3 to 1 just as the
                            // messages do.
                            return count(*(*store)->connection(),
                                         "SELECT count(DISTINCT message_id) FROM message_tokens");
                        }}});
    }
    {
        auto store = std::make_shared<std::shared_ptr<corvane::EventDb>>();
        // The event store has two jobs while a Fixture holds one, so they are folded into one. The
        // copy of the first supplies the other fields and its round is replaced. The lambda
        // captures `two` by value because the vector is gone once this function returns.
        auto jobs = [store](std::int64_t days) {
            auto two = startup::event_retention_jobs(*store, days);
            retention::RetentionJob both = two[0];
            both.round = [two](std::chrono::system_clock::time_point cutoff) -> corvane::Result<retention::RetentionRound> {
                // Both rounds get the same cutoff, and an error in the first is returned before
                // the second is tried.
                auto a = two[0].round(cutoff);
                if (!a.ok()) return a;
                auto b = two[1].round(cutoff);
                if (!b.ok()) return b;
                // There is more to do as long as either half says so. If one half removes 2 and is
                // finished while the other removes 2 and has more, the result is 4 with more set,
                // and the finished half is simply asked again next round.
                return retention::RetentionRound{a->removed + b->removed, a->more || b->more};
            };
            return both;
        };
        out.push_back({"events",
                       [store](corvane::testkit::TempDir& dir) {
                           *store = corvane::EventDb::open(dir.file("events.db")).value();
                           for (int i = 0; i < 3; ++i) {
                               // Already quoted for SQL, such as 's0', because it is spliced into
                               // both inserts.
                               const std::string s = "'s" + std::to_string(i) + "'";
                               // Each age gives one event and one session. The session's
                               // created_at and last_event_at are set alike, so it has the same
                               // age by either column.
                               exec(*(*store)->connection(),
                                    "INSERT INTO events (timestamp, session_id, pid, event_type) VALUES (now()::TIMESTAMP - " +
                                        std::string(kAges[i]) + ", " + s + ", 'p', 'turn');"
                                        "INSERT INTO session_history (session_id, created_at, last_event_at) VALUES (" + s +
                                        ", now()::TIMESTAMP - " + kAges[i] + ", now()::TIMESTAMP - " + kAges[i] + ");");
                           }
                       },
                       jobs,
                       {[store] { return count(*(*store)->connection(), "SELECT count(*) FROM events"); },
                        [store] { return count(*(*store)->connection(), "SELECT count(*) FROM session_history"); }}});
    }
    {
        auto store = std::make_shared<std::shared_ptr<access_log::AccessLogDb>>();
        out.push_back({"access log",
                       [store](corvane::testkit::TempDir& dir) {
                           *store = access_log::open_access_log("", dir.file("access.db")).db;
                           // The store comes as a plain member here, not as a Result opened with
                           // value(), so the pointer is tested before the inserts use it.
                           ASSERT_TRUE(*store);
                           for (const char* age : kAges)
                               exec((*store)->connection(),
                                    "INSERT INTO http_requests (timestamp, method, path, status, duration_ms) VALUES "
                                    "(now()::TIMESTAMP - " + std::string(age) + ", 'GET', '/health', 200, 1)");
                       },
                       [store](std::int64_t days) { return startup::access_retention_job(*store, days); },
                       {[store] { return count((*store)->connection(), "SELECT count(*) FROM http_requests"); }}});
    }
    // The run stores keep RFC 3339 texts.
    const auto text_time = [](const char* age) {
        // Returns an SQL expression, not a time: it goes unquoted into the INSERT, and the
        // database works it out when the row is written.
        return "strftime(now() - " + std::string(age) + ", '%Y-%m-%dT%H:%M:%S+00:00')";
    };
    {
        auto store = std::make_shared<std::shared_ptr<cron::CronStore>>();
        out.push_back({"cron runs",
                       [store, text_time](corvane::testkit::TempDir& dir) {
                           *store = cron::CronStore::open(dir.file("cron.db")).value();
                           for (const char* age : kAges)
                               exec(*(*store)->connection(),
                                    "INSERT INTO cron_runs (name, template, started_at, status) VALUES ('j', 't', " +
                                        text_time(age) + ", 'ok')");
                           // A time nobody can read is kept.
                           exec(*(*store)->connection(),
                                "INSERT INTO cron_runs (name, template, started_at, status) VALUES ('j', 't', 'never', 'ok')");
                       },
                       [store](std::int64_t days) { return startup::cron_retention_job(*store, days); },
                       {[store] {
                           // The row with the unreadable time is left out, so this count starts at
                           // 3 and ends at 1 like those of the other stores.
                           return count(*(*store)->connection(), "SELECT count(*) FROM cron_runs WHERE started_at <> 'never'");
                       }}});
    }
    {
        auto store = std::make_shared<std::shared_ptr<workflow::WorkflowStore>>();
        out.push_back({"workflow runs",
                       [store, text_time](corvane::testkit::TempDir& dir) {
                           *store = workflow::WorkflowStore::open(dir.file("workflows.db")).value();
                           int n = 0;
                           for (const char* age : kAges)
                               exec(*(*store)->connection(),
                                    "INSERT INTO workflow_runs (id, name, trigger, started_at, status) VALUES ('r" +
                                        std::to_string(n++) + "', 'w', 'manual', " + text_time(age) + ", 'ok')");
                           // A run still running is kept, however old.
                           exec(*(*store)->connection(),
                                "INSERT INTO workflow_runs (id, name, trigger, started_at, status) VALUES ('live', 'w', "
                                "'manual', " + text_time("INTERVAL 9 DAY") + ", 'running')");
                       },
                       [store](std::int64_t days) { return startup::workflow_retention_job(*store, days); },
                       {[store] {
                           // The nine-day-old running row is left out, which keeps the expected
                           // counts at 3 and 1.
                           return count(*(*store)->connection(), "SELECT count(*) FROM workflow_runs WHERE id <> 'live'");
                       }}});
    }
    {
        auto store = std::make_shared<std::shared_ptr<bench::BenchStore>>();
        out.push_back({"bench runs",
                       [store, text_time](corvane::testkit::TempDir& dir) {
                           *store = bench::BenchStore::open(dir.file("bench.db")).value();
                           int n = 0;
                           for (const char* age : kAges) {
                               // The same quoted id is the run's id and the turn's run_id, which
                               // ties each turn to its run. The turn is given no time of its own,
                               // so the count of turns falls to 1 only if turns go along with
                               // their runs.
                               const std::string id = "'b" + std::to_string(n++) + "'";
                               exec(*(*store)->connection(),
                                    "INSERT INTO bench_runs (id, template, status, started_at) VALUES (" + id + ", 't', "
                                        "'done', " + text_time(age) + ");"
                                        "INSERT INTO bench_turns (run_id, scenario, turn, total_turns, user_query, passed, "
                                        "elapsed_ms, answer_preview) VALUES (" + id + ", 's', 1, 1, 'q', true, 1, 'a')");
                           }
                       },
                       [store](std::int64_t days) { return startup::bench_retention_job(*store, days); },
                       {[store] { return count(*(*store)->connection(), "SELECT count(*) FROM bench_runs"); },
                        [store] { return count(*(*store)->connection(), "SELECT count(*) FROM bench_turns"); }}});
    }
    {
        // Trace files in the folders of three days: three days ago, two days ago, today.
        auto root = std::make_shared<std::filesystem::path>();
        out.push_back({"traces",
                       [root](corvane::testkit::TempDir& dir) {
                           *root = dir.path() / "logs";
                           const auto today =
                               std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
                           int n = 0;
                           // Today's folder stands in for the twelve-hour row, since twelve hours
                           // ago may still be yesterday. The folder of two days ago is wholly past
                           // a one-day cutoff: at 10:00 on the 5th it is the 3rd's, which ended 34
                           // hours earlier.
                           for (const auto day : {today - std::chrono::days{3}, today - std::chrono::days{2}, today}) {
                               const auto folder = *root / corvane::jsonl::kTracesFolder /
                                                   corvane::jsonl::folder_name({day, 1});
                               std::filesystem::create_directories(folder);
                               // The temporary stream is closed at the end of the statement, so
                               // the file is complete before anything lists it. The names are
                               // built from abcd0000, abcd0001 and abcd0002.
                               std::ofstream(folder / corvane::jsonl::file_name("abcd000" + std::to_string(n++)))
                                   << "{}\n";
                           }
                       },
                       [root](std::int64_t days) { return startup::trace_retention_job(*root, days); },
                       {[root] { return static_cast<std::int64_t>(corvane::jsonl::all_trace_files(*root).size()); }}});
    }
    return out;
}

TEST(RetentionJobs, AOneDayRetentionKeepsNothingOlderThanADayInEveryStore) {
    for (auto& f : fixtures()) {
        SCOPED_TRACE(f.name);
        corvane::testkit::TempDir dir;
        f.open(dir);
        // Checks the starting point first; otherwise a store that was badly filled could pass the
        // later check for one row.
        for (auto& c : f.counts) ASSERT_EQ(c(), 3);
        corvane::log::ScopedCapture logs;
        auto removed = run_retention_job(f.job(1));
        ASSERT_TRUE(removed.ok()) << removed.error();
        // A lower bound, because a job may purge more than one table: the folded event job adds up
        // its events and its sessions.
        EXPECT_GE(*removed, 2u);
        // The row of twelve hours, or today's trace file, is what stays.
        for (auto& c : f.counts) EXPECT_EQ(c(), 1);
        // Again: nothing more goes.
        EXPECT_EQ(run_retention_job(f.job(1)).value(), 0u);
        for (auto& c : f.counts) EXPECT_EQ(c(), 1);
    }
}

TEST(RetentionJobs, ZeroDaysKeepEverythingButTheMessagesAfterADay) {
    for (auto& f : fixtures()) {
        SCOPED_TRACE(f.name);
        corvane::testkit::TempDir dir;
        f.open(dir);
        boost::asio::io_context io;
        // A named vector that outlives io.run(), so the jobs are still there while the coroutine
        // works on them.
        std::vector<retention::RetentionJob> jobs{f.job(0)};
        // Nothing runs until io.run(), and `detached` drops the coroutine's outcome, so the row
        // counts below are what shows the result.
        boost::asio::co_spawn(io, retention::run_jobs(jobs), boost::asio::detached);
        io.run();
        // The message retention has always taken 0 as one day.
        const std::int64_t left = f.name == "messages" ? 1 : 3;
        // Read after io.run() has returned, when no work is left. For the messages the rows of
        // three and two days are gone and the twelve-hour one stays.
        for (auto& c : f.counts) EXPECT_EQ(c(), left);
    }
}

TEST(RetentionJobs, ABacklogGoesInBoundedRoundsWhileTheStoreIsUsed) {
    corvane::testkit::TempDir dir;
    auto store = corvane::MessageStore::open(dir.file("messages.db")).value();
    // 5 days of 20 messages each, with their index rows, and a cron scope's.
    exec(*store->connection(),
         "INSERT INTO messages (id, scope, role, kind, content, created_at) SELECT nextval('messages_seq'), "
         "'session:s' || (i % 7), 'user', 'message', 'old words ' || i, now()::TIMESTAMP - INTERVAL 6 DAY + "
         "(i // 20) * INTERVAL 1 DAY FROM range(100) t(i);"
         "INSERT INTO message_tokens (scope, token, message_id) SELECT scope, 'old', id FROM messages;"
         "INSERT INTO messages (id, scope, role, kind, content, created_at) SELECT nextval('messages_seq'), "
         "'cron:job', 'user', 'message', 'kept', now()::TIMESTAMP - INTERVAL 9 DAY FROM range(5);");
    // Taken once before the loop, so the messages appended between the rounds are newer than the
    // cutoff however long the loop takes.
    const auto cutoff = std::chrono::system_clock::now() - 24h;
    std::vector<std::uint64_t> rounds;
    // The bound ends the test even if the rounds kept reporting more.
    for (int i = 0; i < 100; ++i) {
        // The prefix keeps the cron scope out, though its five messages are nine days old and far
        // past the cutoff. At most 15 messages may go in a round.
        auto round = store->purge_round("session:", cutoff, 15);
        ASSERT_TRUE(round.ok()) << round.error();
        rounds.push_back(round->removed);
        EXPECT_LE(round->removed, 15u);
        // The store serves between the rounds.
        ASSERT_TRUE(store->append("session:live", "user", "fresh words " + std::to_string(i), {}).ok());
        // Round i has added its message by now, so i + 1 are found. The limit of 1000 is above the
        // 100 the loop can add and cuts nothing off.
        ASSERT_EQ(store->search("session:live", "fresh", 1000).value().size(), static_cast<std::size_t>(i + 1));
        // Checked after the append, so the last round also leaves a fresh message and their number
        // equals the number of rounds.
        if (!round->more) break;
    }
    // 100 messages at 15 a round need at least seven rounds, as six remove no more than 90.
    EXPECT_GE(rounds.size(), 7u);
    std::uint64_t total = 0;
    for (auto n : rounds) total += n;
    // `removed` counts messages and not their index rows, which would make it 200 here. The exact
    // total also shows that no fresh or cron message was taken.
    EXPECT_EQ(total, 100u);
    // The index rows went with their messages; the cron scope's stay.
    EXPECT_EQ(count(*store->connection(), "SELECT count(*) FROM message_tokens WHERE token = 'old'"), 0);
    EXPECT_EQ(store->count("cron:job").value(), 5u);
    EXPECT_EQ(store->count("session:live").value(), rounds.size());
}

TEST(RetentionJobs, ARoundTheMemoryCannotHoldFailsAloneAndTheNextRunPurges) {
    corvane::testkit::TempDir dir;
    auto store = corvane::MessageStore::open(dir.file("messages.db")).value();
    // About 40 MB of text, all three days old and so all due. It is built under the normal limit,
    // and the checkpoint writes it into the database file before the limit is lowered.
    exec(*store->connection(),
         "INSERT INTO messages (id, scope, role, kind, content, created_at) SELECT nextval('messages_seq'), "
         "'session:s', 'user', 'message', repeat('x', 200) || i, now()::TIMESTAMP - INTERVAL 3 DAY FROM range(200000) t(i);"
         "CHECKPOINT;");
    exec(*store->connection(), "SET memory_limit = '2MB'");
    // Capturing starts after the setup, so the count below covers the failing run.
    corvane::log::ScopedCapture logs;
    auto failed = run_retention_job(startup::message_retention_job(store, 1));
    EXPECT_FALSE(failed.ok());
    // Exactly one line: the failure is logged once and no second failing round follows in the same
    // run.
    EXPECT_EQ(logs->count("retention round failed"), 1u);
    // The store still answers, and with its memory back the next run purges.
    exec(*store->connection(), "SET memory_limit = '512MB'");
    ASSERT_TRUE(store->append("session:t", "user", "after", {}).ok());
    auto removed = run_retention_job(startup::message_retention_job(store, 1));
    ASSERT_TRUE(removed.ok()) << removed.error();
    // The full number, so the failed run must not have removed a part of the backlog before it
    // gave up.
    EXPECT_EQ(*removed, 200000u);
    // The message appended between the two runs is newer than the one-day cutoff and survives the
    // purge.
    EXPECT_EQ(store->count("session:t").value(), 1u);
}

}  // namespace
