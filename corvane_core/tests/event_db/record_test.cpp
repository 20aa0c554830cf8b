// Recording events: one `events` row each, and the session roll-up.
#include <gtest/gtest.h>

#include "corvane/log/log.hpp"
#include "event_db/event_db_test_support.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::events;
using testkit::at;
using testkit::kEventPid;
using testkit::kEventSession;
using testkit::kEventUser;

namespace {

// The fixture adds nothing of its own: `db_` and the `rows`, `count`, `exec` and `history` helpers
// come from EventDbTest.
class EventRecording : public testkit::EventDbTest {};

// The token names a session and a user, so it has what a roll-up needs and must still be skipped.
// Both tables are counted because a token without a row could still have created its session.
TEST_F(EventRecording, TokenEventsLeaveBothTablesUnchanged) {
    db_->record(Token{{"hi", true}, kEventPid, kEventSession, kEventUser, at(0)});
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_history"), 0);
}

// Two ways to miss the roll-up: the error has no session at all, while the workflow step has one
// but keeps it in its payload and leaves the session and user columns null.
TEST_F(EventRecording, EventsOutsideASessionAndWorkflowStepsGetNoRollUp) {
    db_->record(events::Error{kEventPid, {}, {}, "boom", at(0)});
    db_->record(WorkflowStepFinished{kEventPid, "r1", "a", {}, "agent", "done", {}, 0, kEventSession, at(1)});
    EXPECT_EQ(rows("SELECT session_id, user_id, pid, event_type, json_extract_string(payload, '$.session_id') "
                   "FROM events ORDER BY id"),
              R"([[null,null,"0a1b2c3d","error",null],[null,null,"0a1b2c3d","workflow_step_finished","s1"]])");
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_history"), 0);
}

// Walks one session through thirteen events. The first pid and user stay although SessionCreated
// brings others, and the template stays "tutor" after a resume that says "other". The spent column
// holds at 50 when later reports say 30 and 40, the limit survives a report without one and then
// moves from 500 to 400, and the end reason outlasts the resume until the expiry replaces it.
TEST_F(EventRecording, RollUpKeepsFirstValuesAddsCountersAndTracksTheEnd) {
    // `history` is the row expected after this event and the ones before it, so a step that is
    // changed, moved or removed can change the rows below it too. Token counts come from TurnEnd,
    // 10 and 4; the BudgetConsumed after it carries the same numbers and must not add them again.
    struct Step {
        KernelEvent event;
        std::string history;  // pid, user, template, created, last, end, 7 counters, spent, max, money
    } steps[] = {
        {TurnStart{kEventPid, kEventSession, kEventUser, 1, at(0)},
         R"([["0a1b2c3d","u1",null,null,"2026-12-17 10:20:30",null,0,0,0,0,0,0,0,0,null,0]])"},
        {SessionCreated{testkit::kOtherPid, "s1", std::string("u2"), "tutor", {}, at(1)},
         R"([["0a1b2c3d","u1","tutor","2026-12-17 10:20:31","2026-12-17 10:20:31",null,0,0,0,0,0,0,0,0,null,0]])"},
        {events::ToolResult{kEventPid, kEventSession, kEventUser, "t", "x", false, std::string("w"), {}, at(2)},
         R"([["0a1b2c3d","u1","tutor","2026-12-17 10:20:31","2026-12-17 10:20:32",null,0,0,0,1,1,0,0,0,null,0]])"},
        {TurnEnd{kEventPid, kEventSession, kEventUser, {10, 4, 14, 0, 5}, at(3)},
         R"([["0a1b2c3d","u1","tutor","2026-12-17 10:20:31","2026-12-17 10:20:33",null,1,0,0,1,1,10,4,0,null,0]])"},
        {BudgetConsumed{kEventPid, kEventSession, kEventUser, 14, 10, 4, 0, 50, 500, at(4)},
         R"([["0a1b2c3d","u1","tutor","2026-12-17 10:20:31","2026-12-17 10:20:34",null,1,0,0,1,1,10,4,50,500,0]])"},
        {BudgetConsumed{kEventPid, kEventSession, kEventUser, 1, 1, 0, 0, 30, {}, at(5)},
         R"([["0a1b2c3d","u1","tutor","2026-12-17 10:20:31","2026-12-17 10:20:35",null,1,0,0,1,1,10,4,50,500,0]])"},
        {SessionClosed{kEventPid, "s1", kEventUser, "tutor", {}, at(6)},
         R"([["0a1b2c3d","u1","tutor","2026-12-17 10:20:31","2026-12-17 10:20:36","session_closed",1,0,0,1,1,10,4,50,500,0]])"},
        {SessionResumed{kEventPid, "s1", kEventUser, "other", {}, at(7)},
         R"([["0a1b2c3d","u1","tutor","2026-12-17 10:20:31","2026-12-17 10:20:37","session_closed",1,0,0,1,1,10,4,50,500,0]])"},
        {events::ToolCall{kEventPid, kEventSession, kEventUser, {"c", "t", "{}"}, at(8)},
         R"([["0a1b2c3d","u1","tutor","2026-12-17 10:20:31","2026-12-17 10:20:38","session_closed",1,1,0,1,1,10,4,50,500,0]])"},
        {events::Error{kEventPid, kEventSession, kEventUser, "x", at(9)},
         R"([["0a1b2c3d","u1","tutor","2026-12-17 10:20:31","2026-12-17 10:20:39","session_closed",1,1,1,1,1,10,4,50,500,0]])"},
        {Cost{kEventPid, kEventSession, kEventUser, 700, at(10)},
         R"([["0a1b2c3d","u1","tutor","2026-12-17 10:20:31","2026-12-17 10:20:40","session_closed",1,1,1,1,1,10,4,50,500,700]])"},
        {BudgetExhausted{kEventPid, kEventSession, kEventUser, BudgetLevel::Session, 40, 400, at(11)},
         R"([["0a1b2c3d","u1","tutor","2026-12-17 10:20:31","2026-12-17 10:20:41","session_closed",1,1,1,1,1,10,4,50,400,700]])"},
        {SessionExpired{kEventPid, "s1", kEventUser, "tutor", {}, 60, at(12)},
         R"([["0a1b2c3d","u1","tutor","2026-12-17 10:20:31","2026-12-17 10:20:42","session_expired",1,1,1,1,1,10,4,50,400,700]])"},
    };
    for (const auto& s : steps) {
        db_->record(s.event);
        EXPECT_EQ(history("s1"), s.history) << s.event.event_type();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), static_cast<std::int64_t>(std::size(steps)));
}

// 1400 ns and 1600 ns are 1.4 and 1.6 microseconds, and both come back as .000001: the rest is cut
// off, not rounded, or the second would read .000002.
TEST_F(EventRecording, TimesAreStoredToTheMicrosecond) {
    db_->record(TurnStart{kEventPid, kEventSession, kEventUser, 1, testkit::kEventTime + std::chrono::nanoseconds(1400)});
    db_->record(TurnStart{kEventPid, kEventSession, kEventUser, 2, testkit::kEventTime + std::chrono::nanoseconds(1600)});
    EXPECT_EQ(rows("SELECT CAST(timestamp AS VARCHAR) FROM events ORDER BY id"),
              R"([["2026-12-17 10:20:30.000001"],["2026-12-17 10:20:30.000001"]])");
}

// The event row and the roll-up stand or fall together. TurnEnd adds one to a `turns` that is
// already the largest signed 64-bit value, DuckDB reports an overflow, and no event row may stay
// behind. record() tells of this through the log and returns normally.
TEST_F(EventRecording, AFailedRollUpUndoesTheEventRowAndLaterEventsStillRecord) {
    db_->record(TurnStart{kEventPid, kEventSession, kEventUser, 1, at(0)});
    // The UPDATE needs the history row that the TurnStart above created; without it nothing would
    // be set and the TurnEnd would simply succeed.
    exec("UPDATE session_history SET turns = 9223372036854775807");  // one more turn overflows
    log::ScopedCapture logs;
    db_->record(TurnEnd{kEventPid, kEventSession, kEventUser, {1, 1, 2, 0, 0}, at(1)});
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);
    ASSERT_EQ(logs->count("EventDb insert failed"), 1u);
    const auto rec = logs->find("EventDb insert failed")[0];
    EXPECT_EQ(rec.level, log::Level::Error);
    EXPECT_EQ(rec.field("pid"), "0a1b2c3d");
    EXPECT_EQ(rec.field("event_type"), "turn_end");
    EXPECT_NE(rec.field("error").value_or("").find("Overflow"), std::string::npos) << *rec.field("error");

    // The failure must not leave the connection stuck in an aborted transaction. One event without
    // a session and one with a session follow, so the plain insert and the roll-up are both tried
    // again.
    db_->record(events::Error{kEventPid, {}, {}, "still recorded", at(2)});
    db_->record(TurnStart{kEventPid, kEventSession, kEventUser, 2, at(3)});
    EXPECT_EQ(rows("SELECT event_type FROM events ORDER BY id"), R"([["turn_start"],["error"],["turn_start"]])");
    // TurnStart moves the last time to second 33 without counting a turn, so it goes through even
    // with `turns` at its maximum.
    EXPECT_EQ(rows("SELECT turns, CAST(last_event_at AS VARCHAR) FROM session_history"),
              R"([[9223372036854775807,"2026-12-17 10:20:33"]])");
}

TEST_F(EventRecording, TheListenerQueuesEventsAndFlushWaitsForThem) {
    for (std::uint64_t round = 1; round <= 120; ++round) {
        testkit::run(db_->on_event(TurnStart{kEventPid, kEventSession, kEventUser, round, at(static_cast<double>(round))}));
        testkit::run(db_->on_event(Token{{"t", false}, kEventPid, kEventSession, kEventUser, at(static_cast<double>(round))}));
    }
    // Rows may still be queued when on_event has finished, so counting before the flush could come
    // up short of the 120 TurnStarts.
    db_->flush();
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 120);
    // Pairs each row with the later ones and counts the pairs whose rounds run backwards. Had
    // rounds 5 and 6 been stored in swapped order, the count would be 1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM events e, events f WHERE e.id < f.id "
                    "AND CAST(json_extract(e.payload, '$.round') AS BIGINT) > "
                    "CAST(json_extract(f.payload, '$.round') AS BIGINT)"),
              0);  // recorded in the order they were emitted
}

}  // namespace

namespace {

TEST_F(EventRecording, ABatchWithAFailingEventRecordsTheOthersOneByOne) {
    db_->record(TurnStart{kEventPid, kEventSession, kEventUser, 1, at(0)});
    exec("UPDATE session_history SET turns = 9223372036854775807");
    log::ScopedCapture logs;
    // The overflowing TurnEnd sits between two errors, so losing what came before it or dropping
    // what follows would both show.
    const std::vector<KernelEvent> batch = {
        events::Error{kEventPid, {}, {}, "before", at(1)},
        Token{{"skipped", false}, kEventPid, kEventSession, kEventUser, at(1)},
        TurnEnd{kEventPid, kEventSession, kEventUser, {1, 1, 2, 0, 0}, at(2)},  // overflows the roll-up
        events::Error{kEventPid, {}, {}, "after", at(3)},
    };
    db_->record_batch(batch);
    EXPECT_EQ(rows("SELECT event_type, json_extract_string(payload, '$.message') FROM events ORDER BY id"),
              R"([["turn_start",null],["error","before"],["error","after"]])");
    EXPECT_EQ(logs->count("EventDb insert failed"), 1u);
}

}  // namespace

namespace {

// A mixed run over `sessions` sessions: every kind that moves the roll-up.
std::vector<KernelEvent> mixed_script(std::uint32_t sessions = 3) {
    // The index picks the session by `i % sessions` and the kind by `i / sessions % 10`, so a kind
    // goes to each session before the next kind starts, and the ten kinds run three times. With
    // three sessions, events 0 to 2 are TurnStarts for a, b and c, and event 3 is SessionCreated
    // for a.
    std::vector<KernelEvent> out;
    for (std::uint32_t i = 0; i < 30 * sessions; ++i) {
        const std::string sid(1, static_cast<char>('a' + i % sessions));
        const OptText s = sid;
        // Every seventh event, from the very first, has no user, so session a starts without one
        // and gets it from a later event.
        const OptText u = i % 7 ? OptText(std::string("u") + sid) : OptText();
        const auto t = at(i);
        switch (i / sessions % 10) {
            case 0: out.push_back(TurnStart{kEventPid, s, u, i, t}); break;
            case 1: out.push_back(SessionCreated{kEventPid, sid, u, "tpl-" + sid, {}, t}); break;
            case 2: out.push_back(events::ToolResult{kEventPid, s, u, "t", "x", i % 2 == 0, i % 4 ? OptText("w") : OptText(), {}, t}); break;
            case 3: out.push_back(TurnEnd{kEventPid, s, u, {i, i / 2, i + i / 2, 0, 0}, t}); break;
            case 4: out.push_back(BudgetConsumed{kEventPid, s, u, 1, 1, 0, 0, 100 - i, i % 2 ? std::optional<std::uint32_t>(i) : std::nullopt, t}); break;
            case 5: out.push_back(SessionClosed{kEventPid, sid, u, "tpl", {}, t}); break;
            case 6: out.push_back(Cost{kEventPid, s, u, i * 10, t}); break;
            case 7: out.push_back(SessionResumed{kEventPid, sid, u, "other", {}, t}); break;
            // Errors at even indexes have no session, which puts rows without a roll-up among the
            // others.
            case 8: out.push_back(events::Error{kEventPid, i % 2 ? s : OptText(), u, "e", t}); break;
            default: out.push_back(BudgetExhausted{kEventPid, s, u, BudgetLevel::User, i, i + 1, t}); break;
        }
    }
    return out;
}

// A round folds its sessions one statement each when they are few, and
// through one upsert when they are many: either way the rows are those of
// recording each event on its own.
class EventBatches : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(EventBatches, ABatchLeavesTheSameRowsAsRecordingEachEvent) {
    testkit::TempDir dir;
    auto one_by_one = EventDb::open(dir.file("one.db")).value();
    auto batched = EventDb::open(dir.file("batch.db")).value();
    const std::uint32_t sessions = GetParam();
    const auto script = mixed_script(sessions);
    for (const auto& e : script) one_by_one->record(e);
    // The cut falls inside a round when there is more than one session. With three, the first
    // batch has 40 events and ends with session a's second TurnEnd; those of b and c open the
    // second batch, which must fold onto history rows that already exist.
    batched->record_batch(std::span(script).first(13 * sessions + 1));
    batched->record_batch(std::span(script).subspan(13 * sessions + 1));

    const std::string events_sql =
        "SELECT id, CAST(timestamp AS VARCHAR), session_id, user_id, pid, event_type, payload FROM events ORDER BY id";
    // The star also compares columns added later, while the two times are taken out and put back
    // as text.
    const std::string history_sql = "SELECT * EXCLUDE (created_at, last_event_at), CAST(created_at AS VARCHAR), "
                                    "CAST(last_event_at AS VARCHAR) FROM session_history ORDER BY session_id";
    EXPECT_EQ(testkit::rows_text(*batched->connection(), events_sql),
              testkit::rows_text(*one_by_one->connection(), events_sql));
    EXPECT_EQ(testkit::rows_text(*batched->connection(), history_sql),
              testkit::rows_text(*one_by_one->connection(), history_sql));
    // Equal results could also mean two empty tables, so the number of sessions is checked on its
    // own.
    EXPECT_EQ(testkit::count_of(*batched->connection(), "SELECT COUNT(*) FROM session_history"),
              static_cast<std::int64_t>(sessions));
}

// The values are session counts. Zero would not do: the script would be empty while the first
// batch still asks for one event.
INSTANTIATE_TEST_SUITE_P(FewAndMany, EventBatches, ::testing::Values(1u, 3u, 4u, 5u, 12u));

}  // namespace
