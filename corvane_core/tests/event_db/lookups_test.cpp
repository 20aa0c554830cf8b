// The lookups of one session's and one run's events, bounded by their span,
// and the feedback tally the stats read.
#include <gtest/gtest.h>

#include "corvane/event_db/lookup_sql.hpp"
#include "corvane/values/event.hpp"
#include "event_db/event_db_test_support.hpp"

using namespace corvane;
using namespace corvane::events;
using testkit::at;
using testkit::kEventPid;

namespace {

constexpr double kDay = 86400;

class EventDbLookups : public testkit::EventDbTest {
protected:
    // The scan's part of the plan of `sql` with `params`.
    std::string plan(const std::string& sql, const duckdb::Params& params) {
        // Held until the plan is read to its end; the result, declared later, is destroyed before
        // the lock is released.
        auto conn = db_->connection()->lock();
        // EXPLAIN returns rows of a key and a text, so the plan itself is in column 1.
        auto res = conn->query("EXPLAIN " + sql, params);
        EXPECT_TRUE(res.ok()) << res.error();
        std::string text;
        while (res.ok() && res->next())
            if (auto v = res->text(1); v.ok()) text += v.value();
        return text;
    }
    // A session of `turns` turns from `start` seconds after the tests' time,
    // one a minute.
    void session(const std::string& id, double start, int turns) {
        // The creation event comes on top of the turns, so the session has `turns` + 1 events
        // spanning 60 * `turns` seconds.
        std::vector<KernelEvent> seed{SessionCreated{kEventPid, id, {}, "tutor", {}, at(start)}};
        for (int i = 1; i <= turns; ++i)
            seed.push_back(TurnStart{kEventPid, id, {}, static_cast<std::uint64_t>(i), at(start + 60.0 * i)});
        db_->record_batch(seed);
    }
};

// The plan's text without the box drawing and line breaks of its cells.
std::string squeezed(const std::string& plan) {
    // Box drawing characters are multi-byte UTF-8, so dropping each byte from 0x80 up removes them
    // whole. The cast matters where char is signed, since such bytes would compare as negative.
    // Spaces go too, which is why the expected filters below are written without any.
    std::string out;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(plan[i]);
        if (c >= 0x80 || c == '\n' || c == ' ') continue;
        out += plan[i];
    }
    return out;
}

TEST_F(EventDbLookups, ASessionsEventsAreLookedForWithinTheSpanItsRollUpRecorded) {
    session("early", 0, 3);
    session("old", kDay, 5);
    // 28 more sessions, one a day, put plenty of events outside the span of the one looked up.
    for (int d = 2; d < 30; ++d) session("later-" + std::to_string(d), d * kDay, 2);
    // An event written without a roll-up row: looked for in the whole history.
    exec("INSERT INTO events (timestamp, session_id, pid, event_type, payload) "
         "VALUES ('2026-12-18 10:20:30', 'unrolled', 'p', 'turn_start', '{\"round\":1}')");

    struct Case {
        const char* session;
        std::int64_t limit;
        std::size_t size;
    } cases[] = {{"old", 100, 6}, {"old", 2, 2}, {"early", 100, 4}, {"later-29", 100, 3}, {"unrolled", 10, 1},
                 {"none", 10, 0}};
    // Sizes include the creation event: "old" has 5 turns and gives 6. A session with no roll-up
    // row is still found, and an unknown one is an empty success, not an error.
    for (const auto& c : cases) {
        auto events = db_->events_for_session(c.session, c.limit);
        ASSERT_TRUE(events.ok()) << events.error();
        ASSERT_EQ(events->size(), c.size) << c.session;
        for (const auto& e : *events) EXPECT_EQ(e.session_id, std::optional<std::string>(c.session));
    }
    // The limit keeps the latest events but returns them oldest first: of five rounds, 4 and then
    // 5.
    auto old = db_->events_for_session("old", 2).value();
    EXPECT_EQ((*old[0].payload)["round"], 4);
    EXPECT_EQ((*old[1].payload)["round"], 5);

    // The scan itself carries the range on `timestamp`, which its zone maps
    // prune by; the session's equality alone would read every row group.
    const std::string scan = squeezed(plan(event_db_sql::session_events_sql(),
                                           {std::string("old"), std::string("2026-12-18 10:20:30"),
                                            std::string("2026-12-18 10:25:30"), std::int64_t{100}}));
    // The query widens the span by an hour on both sides: 10:20:30 to 10:25:30 becomes 09:20:30 to
    // 11:25:30.
    EXPECT_NE(scan.find("Filters:session_id='old'timestamp>='2026-12-1809:20:30'::TIMESTAMPANDtimestamp<='2026-12-1811:25:"
                        "30'::TIMESTAMP"),
              std::string::npos)
        << scan;
}

TEST_F(EventDbLookups, ARunsEventsAreLookedForWithinItsStartAndEnd) {
    // Even steps go to r1, on days 0, 2 and 4 after the tests' time, and odd ones to r2, on days
    // 1, 3 and 5.
    for (std::uint32_t i = 0; i < 6; ++i)
        db_->record(WorkflowStepStarted{kEventPid, i % 2 ? "r2" : "r1", "step" + std::to_string(i), {}, "tool", i,
                                        at(i * kDay)});
    struct Case {
        const char* run;
        TimeBounds span;
        std::size_t size;
    } cases[] = {
        {"r1", {}, 3},
        {"r1", {"2026-12-17 10:20:30", ""}, 3},
        // Its start and end as the run store writes them, the hour's slack included.
        {"r1", {"2026-12-19T09:30:00.000000+00:00", "2026-12-21T11:00:00.000000+00:00"}, 2},
        {"r1", {"2026-12-25 00:00:00", ""}, 0},
        {"r2", {"", "2026-12-18 10:20:30"}, 1},
    };
    // An empty bound leaves that side open. The span from December 19 to 21 holds r1's steps of
    // days 2 and 4 but not day 0, hence 2; r2 up to December 18 holds only its first step.
    for (const auto& c : cases) {
        auto events = db_->events_for_run(c.run, c.span, 100);
        ASSERT_TRUE(events.ok()) << events.error();
        EXPECT_EQ(events->size(), c.size) << c.run << " " << c.span.from << " " << c.span.to;
    }
    const std::string scan =
        squeezed(plan(event_db_sql::run_events_sql(), {std::string("2026-12-19T09:30:00+00:00"),
                                                       std::string("2026-12-21T11:00:00+00:00"), std::string("r1"),
                                                       std::int64_t{100}}));
    // The same hour of slack on each side: 09:30 becomes 08:30, and 11:00 becomes 12:00.
    EXPECT_NE(scan.find("Filters:timestamp>='2026-12-1908:30:00'::TIMESTAMPANDtimestamp<='2026-12-2112:00:00'::TIMESTAMP"),
              std::string::npos)
        << scan;
}

TEST_F(EventDbLookups, OpeningCountsTheVotesAWriterWithoutTheTallyAddedOnce) {
    ASSERT_TRUE(db_->insert_feedback(std::string("s1"), std::string("u1"), "p", std::string("tutor"), "like", {}, {}, {})
                    .ok());
    // What a writer that knows no tally leaves: the events alone.
    exec("INSERT INTO events (timestamp, session_id, user_id, pid, event_type, payload) VALUES "
         "('2026-12-17 10:20:30', 's2', 'u2', 'p', 'feedback', '{\"value\":\"dislike\",\"template\":\"tutor\"}'), "
         "('2026-12-17 10:20:31', NULL, NULL, 'p', 'feedback', '{\"value\":\"meh\"}')");
    const std::string path = dir_.file("logs/events.db");
    // The first opening has to add the two votes missing from the tally without counting the
    // existing one again; the second must change nothing.
    for (int open = 0; open < 2; ++open) {
        // The fixture's handle is dropped first, because a plain assignment would open the file
        // while the old database was still held.
        db_.reset();
        db_ = EventDb::open(path).value();
        auto stats = db_->feedback_stats(std::nullopt);
        ASSERT_TRUE(stats.ok()) << stats.error();
        EXPECT_EQ(std::tie(stats->likes, stats->dislikes, stats->cleared), std::make_tuple(1, 1, 1)) << open;
        EXPECT_EQ(stats->by_template, (std::vector<FeedbackCounts>{{"tutor", 1, 1, 0}, {"unknown", 0, 0, 1}}));
        EXPECT_EQ(stats->by_session,
                  (std::vector<FeedbackCounts>{{"s1", 1, 0, 0}, {"s2", 0, 1, 0}, {"unknown", 0, 0, 1}}));
    }
    // Votes made after the catch-up still add to the same tally: u1's likes go from 1 to 2.
    ASSERT_TRUE(db_->insert_feedback(std::string("s1"), std::string("u1"), "p", std::string("tutor"), "like", {}, {}, {})
                    .ok());
    auto tutor = db_->feedback_stats(std::vector<std::string>{"tutor"});
    ASSERT_TRUE(tutor.ok());
    EXPECT_EQ(tutor->by_user, (std::vector<FeedbackCounts>{{"u1", 2, 0, 0}, {"u2", 0, 1, 0}}));
    // Four votes but three rows: the second like has the same session, user, template and value as
    // the first and raises its count.
    EXPECT_EQ(count("SELECT COUNT(*) FROM feedback_tally"), 3);
    // A template without votes gets no row at all, rather than one of zeros.
    EXPECT_EQ(db_->feedback_by_template({"tutor", "absent"}).value(), (std::vector<FeedbackCounts>{{"tutor", 2, 1, 0}}));
    EXPECT_TRUE(db_->feedback_by_template({}).value().empty());
}

}  // namespace
