// Reading events and session roll-ups back from a seeded event database.
#include <gtest/gtest.h>

#include "corvane/config/boxed.hpp"
#include "corvane/kernel/session_history.hpp"
#include "corvane/values/event.hpp"
#include "event_db/event_db_test_support.hpp"

using namespace corvane;
using namespace corvane::events;
using testkit::at;
using testkit::kEventPid;

namespace {

class EventDbQueries : public testkit::EventDbTest {
protected:
    // A roll-up row written directly, NULLs and all.
    void history_row(const std::string& values) {
        // The text is pasted into the statement as it is, so the caller passes one or more
        // complete tuples of 17 values in this column order, with quotes already doubled.
        exec("INSERT INTO session_history (session_id, pid, user_id, template, created_at, last_event_at, end_type, "
             "turns, tool_calls, errors, warnings, tool_errors, prompt_tokens, completion_tokens, spent_total, "
             "max_total, monetary_micros) VALUES " + values);
    }
};

// The limit picks from the newest end, but the result is in ascending order. With 250 events and a
// limit of 200, the rounds returned are 51 to 250. The second session checks that fewer events
// than the limit all come back, and the unknown one that no events is an empty result and not an
// error.
TEST_F(EventDbQueries, NewestEventsOfASessionComeOldestFirst) {
    std::vector<KernelEvent> seed;
    for (std::uint64_t i = 1; i <= 250; ++i)
        seed.push_back(TurnStart{kEventPid, std::string("long"), {}, i, at(static_cast<double>(i))});
    for (std::uint64_t i = 1; i <= 3; ++i)
        seed.push_back(TurnStart{kEventPid, std::string("short"), {}, i, at(static_cast<double>(i))});
    db_->record_batch(seed);

    struct Case {
        const char* session;
        std::int64_t limit;
        std::size_t size;
        std::uint64_t first_round;
        std::uint64_t last_round;
    } cases[] = {{"long", 200, 200, 51, 250}, {"short", 200, 3, 1, 3}, {"none", 200, 0, 0, 0}};
    for (const auto& c : cases) {
        auto events = db_->events_for_session(c.session, c.limit);
        ASSERT_TRUE(events.ok()) << events.error();
        ASSERT_EQ(events->size(), c.size) << c.session;
        // front() and back() must not be called on an empty vector.
        if (c.size == 0) continue;
        EXPECT_EQ((*events->front().payload)["round"], c.first_round);
        EXPECT_EQ((*events->back().payload)["round"], c.last_round);
        for (std::size_t i = 1; i < events->size(); ++i) EXPECT_LT((*events)[i - 1].id, (*events)[i].id);
    }
}

TEST_F(EventDbQueries, EventRecordsCarryTheirColumnsAndANullPayloadWhenUnreadable) {
    db_->record(events::ToolCall{kEventPid, std::string("s1"), std::string("u1"), {"c", "t", "{}"}, at(0.5)});
    // Written by SQL because the row needs a NULL payload and no user.
    exec("INSERT INTO events (timestamp, session_id, pid, event_type, payload) "
         "VALUES ('2026-12-17 10:20:31', 's1', 'p', 'odd', NULL)");
    auto events = db_->events_for_session("s1", 10);
    ASSERT_TRUE(events.ok());
    ASSERT_EQ(events->size(), 2u);
    const auto& e = (*events)[0];
    EXPECT_EQ(e.id, 1);
    EXPECT_EQ(e.timestamp, "2026-12-17 10:20:30.5");
    EXPECT_EQ(e.session_id, "s1");
    EXPECT_EQ(e.user_id, "u1");
    EXPECT_EQ(e.pid, "0a1b2c3d");
    EXPECT_EQ(e.event_type, "tool_call");
    EXPECT_EQ((*e.payload)["request"]["name"], "t");
    EXPECT_EQ((*events)[1].user_id, std::nullopt);
    // A NULL payload must read as JSON null and must not make the whole query fail.
    EXPECT_TRUE(config::value_or_null((*events)[1].payload).is_null());
}

TEST_F(EventDbQueries, RunTraceFollowsThePayloadsRunIdOldestFirst) {
    // Even steps go to r1 and odd ones to r2, so r1 owns steps 0, 2 and 4.
    for (std::uint32_t i = 0; i < 5; ++i)
        db_->record(WorkflowStepStarted{kEventPid, i % 2 ? "r2" : "r1", "step" + std::to_string(i), {}, "tool", i,
                                        at(i)});
    // The limit of 2 keeps the oldest, step0 and step2, and drops step4. This is the opposite end
    // from events_for_session, which keeps the newest.
    auto run = db_->events_for_run("r1", {}, 2);
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run->size(), 2u);
    EXPECT_EQ((*(*run)[0].payload)["step_id"], "step0");
    EXPECT_EQ((*(*run)[1].payload)["step_id"], "step2");
}

TEST_F(EventDbQueries, RollUpRowsReadNullsAsEmptyOrAbsentAndSkipRowsWithoutLastEvent) {
    // The counters of 'full' are ten different numbers, so two swapped columns would show. The row
    // 'bare' has every nullable value NULL except its last event time.
    history_row(
        "('full', 'p1', 'u1', 'tutor', '2026-01-01 00:00:00', '2026-01-02 00:00:00.25', 'session_closed', "
        "1, 2, 3, 4, 5, 6, 7, 8, 9, 10), "
        "('bare', NULL, NULL, NULL, NULL, '2026-01-03 00:00:00', NULL, 0, 0, 0, 0, 0, 0, 0, 0, NULL, 0), "
        "('lost', 'p3', 'u3', 'tutor', NULL, NULL, NULL, 0, 0, 0, 0, 0, 0, 0, 0, NULL, 0)");

    auto full = db_->get_session("full");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (SessionHistoryRow{"full", "p1", "u1", "tutor", "2026-01-01 00:00:00", "2026-01-02 00:00:00.25",
                                        "session_closed", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    auto bare = db_->get_session("bare");
    ASSERT_TRUE(bare);
    // NULL is read in two ways: pid, template and creation time become empty strings, while user,
    // end type and limit become absent.
    EXPECT_EQ(*bare, (SessionHistoryRow{"bare", "", std::nullopt, "", "", "2026-01-03 00:00:00", std::nullopt, 0, 0,
                                        0, 0, 0, 0, 0, 0, std::nullopt, 0}));
    EXPECT_FALSE(db_->get_session("lost"));
    EXPECT_FALSE(db_->get_session("missing"));

    auto all = db_->list_sessions(10, 0);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 2u);  // newest first, "lost" left out
    EXPECT_EQ((*all)[0].session_id, "bare");
    EXPECT_EQ((*all)[1].session_id, "full");
    // The count includes 'lost', which has no last event, although the listing and get_session
    // leave it out. A total from here can therefore exceed the number of rows that can be paged
    // through.
    EXPECT_EQ(db_->count_sessions(), 3);
}

TEST_F(EventDbQueries, ListingsPageByRecencyAndBindTemplatesExactly) {
    history_row(
        "('a', 'p', NULL, 'tutor', NULL, '2026-01-01 00:00:01', NULL, 0,0,0,0,0,0,0,0,NULL,0), "
        "('b', 'p', NULL, 'tutor', NULL, '2026-01-01 00:00:02', NULL, 0,0,0,0,0,0,0,0,NULL,0), "
        "('c', 'p', NULL, 'o''k; DROP TABLE events', NULL, '2026-01-01 00:00:03', NULL, 0,0,0,0,0,0,0,0,NULL,0), "
        "('d', 'p', NULL, 'x', NULL, '2026-01-01 00:00:04', NULL, 0,0,0,0,0,0,0,0,NULL,0)");
    // An error is turned into text, so a failed query shows its message in the comparison and
    // cannot pass for an empty list.
    auto ids = [](const Result<std::vector<SessionHistoryRow>>& r) {
        std::string out;
        if (!r.ok()) return "error: " + r.error();
        for (const auto& row : r.value()) out += row.session_id;
        return out;
    };
    // The same template as row 'c', where SQL needed the quote doubled. It must match as plain
    // data.
    const std::string odd = "o'k; DROP TABLE events";
    // Newest first the order is d, c, b, a. Skipping one and taking two gives c and b.
    EXPECT_EQ(ids(db_->list_sessions(2, 1)), "cb");
    EXPECT_EQ(ids(db_->list_sessions_for_template("tutor", 10, 0)), "ba");
    EXPECT_EQ(ids(db_->list_sessions_for_template(odd, 10, 0)), "c");
    EXPECT_EQ(ids(db_->list_sessions_for_templates({"tutor", odd}, 2, 0)), "cb");
    // An empty list of templates means no sessions, not an absent filter that would list them all.
    // The count below follows the same rule.
    EXPECT_EQ(ids(db_->list_sessions_for_templates({}, 10, 0)), "");
    EXPECT_EQ(db_->count_sessions_for_template("tutor"), 2);
    // A mere beginning of the stored template must not match.
    EXPECT_EQ(db_->count_sessions_for_template("o'k"), 0);
    EXPECT_EQ(db_->count_sessions_for_templates({"tutor", "x"}), 3);
    EXPECT_EQ(db_->count_sessions_for_templates({}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);  // the table is still there

    // Two sessions use this template and the page holds one, so has_more must be true and the row
    // must be the newer b.
    auto page = session_history_page(db_.get(), std::string("tutor"), 1, 0);
    EXPECT_TRUE(page.has_more);
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0].session_id, "b");
}

TEST_F(EventDbQueries, ListingsOverAWideHistoryAreThoseOfTheWholeHistory) {
    // Roll-up rows from minutes to years before the newest, written out of
    // their order, one without a last event: every page is the one a
    // reading of the whole history gives, however many windows it needs.
    const char* ages[] = {"INTERVAL 10 MINUTE", "INTERVAL 5 YEAR", "INTERVAL 5 HOUR",  "INTERVAL 3 DAY",
                          "INTERVAL 0 SECOND",  "INTERVAL 100 DAY", "INTERVAL 40 MINUTE", "INTERVAL 2 YEAR"};
    std::string values;
    char id = 'a';
    for (const char* age : ages) {
        if (!values.empty()) values += ", ";
        // The template follows the character code: 'a' is 97 and so odd, which makes a, c, e and g
        // "odd" and the rest "even".
        values += std::string("('") + id + "', 'p', NULL, '" + (id % 2 ? "odd" : "even") +
                  "', NULL, TIMESTAMP '2027-01-02 12:00:00' - " + age + ", NULL, 0,0,0,0,0,0,0,0,NULL,0)";
        ++id;
    }
    // The row 'z' has no last event and must appear on no page, whatever the limit.
    history_row(values + ", ('z', 'p', NULL, 'odd', NULL, NULL, NULL, 0,0,0,0,0,0,0,0,NULL,0)");
    auto ids = [](const Result<std::vector<SessionHistoryRow>>& r) {
        std::string out;
        if (!r.ok()) return "error: " + r.error();
        for (const auto& row : r.value()) out += row.session_id;
        return out;
    };
    // Newest first: e (0 s), a (10 min), g (40 min), c (5 h), d (3 days), f (100 days), h (2 years), b (5 years).
    const std::string all = "eagcdfhb";
    for (std::int64_t limit : {1, 2, 3, 5, 8, 20})
        for (std::int64_t offset : {0, 1, 3, 7, 9}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + " offset " + std::to_string(offset));
            // substr throws when its start lies past the end, so an offset of 9 is brought down to
            // 8, which gives the expected empty page. A limit that is too large needs no such
            // care, as substr stops at the end.
            const std::size_t from = std::min<std::size_t>(offset, all.size());
            EXPECT_EQ(ids(db_->list_sessions(limit, offset)), all.substr(from, limit));
        }
    EXPECT_EQ(ids(db_->list_sessions_for_template("odd", 10, 0)), "eagc");  // a, c, e and g
    // The even sessions, newest first, are d, f, h, b. Skipping one and taking two gives f and h.
    EXPECT_EQ(ids(db_->list_sessions_for_template("even", 2, 1)), "fh");
    EXPECT_EQ(ids(db_->list_sessions_for_templates({"odd", "even"}, 4, 2)), "gcdf");
}

TEST_F(EventDbQueries, TotalsOfATemplateAndCountsThatSwallowErrors) {
    history_row(
        "('a', 'p', NULL, 'tutor', NULL, '2026-01-01', NULL, 1, 2, 3, 4, 5, 6, 7, 8, NULL, 9), "
        "('b', 'p', NULL, 'tutor', NULL, '2026-01-02', NULL, 10, 20, 30, 40, 50, 60, 70, 80, 5, 90)");
    auto t = db_->session_totals_for_template("tutor");
    ASSERT_TRUE(t.ok()) << t.error();
    // The first number is the count of sessions, the others are sums such as 1 + 10 = 11 turns.
    // The limit, NULL in one row and 5 in the other, is not part of the totals.
    EXPECT_EQ(t.value(), (SessionTotals{2, 11, 22, 33, 44, 55, 66, 77, 88, 99}));
    auto none = db_->session_totals_for_template("nobody");
    ASSERT_TRUE(none.ok());
    // A template without sessions must give zeros, although an SQL SUM over no rows is NULL.
    EXPECT_EQ(none.value(), SessionTotals{});

    // Removing the table makes every later query fail. The counts then answer 0 and get_session
    // answers empty, so these callers cannot tell a failure from no data, while the listing
    // reports the error.
    exec("DROP TABLE session_history");
    EXPECT_EQ(db_->count_sessions(), 0);
    EXPECT_EQ(db_->count_sessions_for_template("tutor"), 0);
    EXPECT_FALSE(db_->list_sessions(10, 0).ok());
    EXPECT_FALSE(db_->get_session("a"));
}

}  // namespace
