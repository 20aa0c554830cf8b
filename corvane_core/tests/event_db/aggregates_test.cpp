// Usage timelines, budget consumption and feedback statistics.
#include <gtest/gtest.h>

#include <algorithm>

#include "corvane/platform/clock.hpp"
#include "corvane/util/time_format.hpp"
#include "event_db/event_db_test_support.hpp"

using namespace corvane;
using namespace corvane::events;
using testkit::kEventPid;
using testkit::kOtherPid;

namespace {

using std::chrono::seconds;

// 10 seconds into the 300-second bucket that holds `ago` before now, so that
// a few seconds more stay in the same bucket.
platform::UtcTime in_bucket(seconds ago) {
    // Rounds down to the bucket's start, then adds 10: second 1000 becomes 1000 - 100 + 10 = 910.
    // The result can lie up to 10 seconds after the requested moment or up to 289 before it.
    auto t = std::chrono::duration_cast<seconds>((platform::utc_now() - ago).time_since_epoch()).count();
    return platform::UtcTime(seconds(t - t % 300 + 10));
}

// The start of the 300-second bucket holding `t`, as the timelines report it: 910 gives 900.
std::int64_t bucket_of(platform::UtcTime t) {
    auto s = std::chrono::duration_cast<seconds>(t.time_since_epoch()).count();
    return s - s % 300;
}

class EventDbAggregates : public testkit::EventDbTest {
protected:
    // Writes the row by SQL instead of through record(), so a payload may lack fields or hold
    // values such as a negative count. The payload is pasted between single quotes and must
    // contain none itself.
    void raw_turn_end(const std::string& session, platform::UtcTime t, const std::string& payload) {
        exec("INSERT INTO events (timestamp, session_id, pid, event_type, payload) VALUES ('" +
             util::format_sql_timestamp(t) + "', '" + session + "', 'p', 'turn_end', '" + payload + "')");
    }
};

// Two groups of events, about one and three hours old, fall into one bucket each. Turns and errors
// name no template themselves, so the per-template timelines have to reach it through the event's
// session: s1 belongs to "tutor", s2 to "other".
TEST_F(EventDbAggregates, UsageTimelinesCountRecentEventsPerAlignedBucket) {
    const auto recent = in_bucket(std::chrono::hours(1));
    const auto older = in_bucket(std::chrono::hours(3));
    const OptText s1 = std::string("s1"), s2 = std::string("s2");
    db_->record(SessionCreated{kEventPid, "s1", {}, "tutor", {}, recent});
    db_->record(TurnEnd{kEventPid, s1, {}, {10, 5, 15, 0, 1}, recent + seconds(1)});
    raw_turn_end("s1", recent + seconds(2), R"({"completion_tokens":1})");
    db_->record(SessionCreated{kOtherPid, "s2", {}, "other", {}, recent + seconds(3)});
    db_->record(events::Error{kOtherPid, s2, {}, "x", recent + seconds(4)});
    db_->record(SessionClosed{kOtherPid, "s2", {}, "other", {}, older});
    db_->record(SessionExpired{kOtherPid, "s2", {}, "other", {}, 5, older + seconds(1)});
    // The turn still counts, but its -50 prompt tokens add 0 to the bucket rather than lowering
    // the sum.
    raw_turn_end("s1", older + seconds(2), R"({"prompt_tokens":-50})");
    // 72 buckets of 300 seconds reach back 6 hours, so an event 7 hours old must not appear.
    db_->record(events::Error{kEventPid, s1, {}, "too old", platform::utc_now() - std::chrono::hours(7)});

    const std::int64_t b = bucket_of(recent), c = bucket_of(older);
    // The fatal assertion leaves only this lambda, so a failed query doesn't stop the checks after
    // it.
    auto check = [](const Result<std::vector<UsageBucket>>& got, const std::vector<UsageBucket>& want) {
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got.value(), want);
    };
    // Buckets come oldest first, and those without events are left out. In the recent one,
    // completion tokens are 5 + 1 = 6, from the recorded turn and the raw one. In the older one,
    // the closed and the expired session are counted together as 2.
    check(db_->usage_timeline(72, 300), {{c, 0, 0, 0, 2, 0, 1}, {b, 10, 6, 2, 0, 1, 2}});
    check(db_->usage_timeline_for_template("tutor", 72, 300), {{c, 0, 0, 0, 0, 0, 1}, {b, 10, 6, 1, 0, 0, 2}});
    check(db_->usage_timeline_for_templates({"other"}, 72, 300), {{c, 0, 0, 0, 2, 0, 0}, {b, 0, 0, 1, 0, 1, 0}});
    check(db_->usage_timeline_for_templates({"tutor", "other"}, 72, 300),
          {{c, 0, 0, 0, 2, 0, 1}, {b, 10, 6, 2, 0, 1, 2}});
    // An empty list of templates matches nothing; it doesn't mean "no filter".
    check(db_->usage_timeline_for_templates({}, 72, 300), {});
    // One bucket of 60 seconds is far too short to reach events about an hour old.
    check(db_->usage_timeline(1, 60), {});
}

// With a window of 3600 seconds the first process sums 15 + 5 = 20 over two events; the 100 from
// two hours ago is left out. The running totals (20, 120) aren't added up, and the other process's
// turn_end doesn't raise its count of 1. Processes are reported by the first eight characters of
// their id.
TEST_F(EventDbAggregates, BudgetUsageSumsTheLastWindowPerProcess) {
    const auto now = platform::utc_now();
    const OptText s = std::string("s1");
    db_->record(BudgetConsumed{kEventPid, s, {}, 15, 0, 0, 0, 15, {}, now - std::chrono::minutes(10)});
    db_->record(BudgetConsumed{kEventPid, s, {}, 5, 0, 0, 0, 20, {}, now - std::chrono::minutes(20)});
    db_->record(BudgetConsumed{kEventPid, s, {}, 100, 0, 0, 0, 120, {}, now - std::chrono::hours(2)});
    db_->record(BudgetConsumed{kOtherPid, {}, {}, 7, 0, 0, 0, 7, {}, now - std::chrono::minutes(5)});
    db_->record(TurnEnd{kOtherPid, {}, {}, {1, 1, 2, 0, 0}, now - std::chrono::minutes(5)});
    auto rows = db_->budget_usage_by_pid(3600);
    ASSERT_TRUE(rows.ok()) << rows.error();
    // Sorted here so that the comparison doesn't depend on the order the query returns.
    std::sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    EXPECT_EQ(rows.value(), (std::vector<BudgetUsageRow>{{"0a1b2c3d", 20, 2}, {"ffffffff", 7, 1}}));
}

TEST_F(EventDbAggregates, FeedbackVotesAreStoredAsEventsAndCountedByKey) {
    const OptText s1 = std::string("s1"), s2 = std::string("s2"), u1 = std::string("u1"), u2 = std::string("u2");
    const OptText tutor = std::string("tutor");
    db_->record(SessionCreated{kEventPid, "s1", u1, "tutor", {}, testkit::at(0)});
    // Taken before the votes, to show below that feedback leaves the session's roll-up row
    // untouched.
    const std::string history_before = history("s1");
    struct Vote {
        OptText session, user, template_name;
        std::string value;
    } votes[] = {
        {s1, u1, tutor, "like"},       {s2, u2, tutor, "like"},  {s1, u1, tutor, "dislike"},
        {s1, std::string(""), {}, "cleared"}, {{}, {}, std::string("other"), "meh"},
    };
    for (const auto& v : votes)
        ASSERT_TRUE(db_->insert_feedback(v.session, v.user, "0a1b2c3d", v.template_name, v.value, std::nullopt,
                                         std::string("q"), std::nullopt)
                        .ok());
    EXPECT_EQ(history("s1"), history_before);

    auto stats = db_->feedback_stats(std::nullopt);
    ASSERT_TRUE(stats.ok()) << stats.error();
    // "meh" is neither a like nor a dislike and is counted with "cleared", which makes 2.
    EXPECT_EQ(std::tie(stats->likes, stats->dislikes, stats->cleared), std::make_tuple(2, 1, 2));
    // The three are tutor, other and unknown. The last two tie with one cleared vote each, so only
    // the first place is compared.
    ASSERT_EQ(stats->by_template.size(), 3u);
    EXPECT_EQ(stats->by_template[0], (FeedbackCounts{"tutor", 2, 1, 0}));
    // The empty user id and the missing one both land under "unknown", which gives it 2 cleared
    // votes.
    EXPECT_EQ(stats->by_user, (std::vector<FeedbackCounts>{{"u1", 1, 1, 0}, {"u2", 1, 0, 0}, {"unknown", 0, 0, 2}}));
    EXPECT_EQ(stats->by_session,
              (std::vector<FeedbackCounts>{{"s1", 1, 1, 1}, {"s2", 1, 0, 0}, {"unknown", 0, 0, 1}}));

    auto tutor_only = db_->feedback_stats(std::vector<std::string>{"tutor"});
    ASSERT_TRUE(tutor_only.ok());
    EXPECT_EQ(std::tie(tutor_only->likes, tutor_only->dislikes, tutor_only->cleared), std::make_tuple(2, 1, 0));
    EXPECT_EQ(tutor_only->by_template, (std::vector<FeedbackCounts>{{"tutor", 2, 1, 0}}));

    // An empty list succeeds with zero counts, unlike nullopt, which counts every template.
    auto none = db_->feedback_stats(std::vector<std::string>{});
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(std::tie(none->likes, none->dislikes, none->cleared), std::make_tuple(0, 0, 0));
    EXPECT_TRUE(none->by_template.empty() && none->by_user.empty() && none->by_session.empty());
}

// Missing details are stored as SQL NULLs in the columns and as explicit JSON nulls in the
// payload, whose keys are all present. The stats group such a vote under "unknown", and no
// session_history row is made for it.
TEST_F(EventDbAggregates, AVoteWithoutDetailsStoresNullsAndCountsAtOnce) {
    ASSERT_TRUE(db_->insert_feedback({}, {}, "p", {}, "like", {}, {}, {}).ok());
    EXPECT_EQ(rows("SELECT session_id, user_id, pid, event_type, payload FROM events"),
              R"([[null,null,"p","feedback","{\"answer_text\":null,\"message_id\":null,\"template\":null,\"user_text\":null,\"value\":\"like\"}"]])");
    auto stats = db_->feedback_stats(std::nullopt);
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->likes, 1);
    EXPECT_EQ(stats->by_template, (std::vector<FeedbackCounts>{{"unknown", 1, 0, 0}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_history"), 0);
}

}  // namespace
