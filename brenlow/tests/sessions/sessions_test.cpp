// GET /v1/sessions: live sessions, a page of stored history and the counts
// per agent, as operators with and without template limits see them.
#include "brenlow/sessions/sessions.hpp"

#include <gtest/gtest.h>

#include "support/admin_fixture.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/platform/clock.hpp"

using namespace brenlow;
using brenlow::testkit::utc;
using corvane::Json;

namespace {

// Builds a minimal template: a name and a fixed instruction text, with the rest of the
// configuration left at its defaults.
corvane::AgentConfig agent(const std::string& name) {
    corvane::AgentConfig c;
    c.name = name;
    c.instructions = "Help.";
    return c;
}

// One row of session_history; the counters are given as SQL, in the order
// turns, tool_calls, errors, warnings, tool_errors, prompt_tokens,
// completion_tokens, spent_total, max_total, monetary_micros.
struct HistoryRow {
    std::string id;
    // Members ending in _sql are inserted as SQL and bring their own quotes, which is what makes
    // NULL possible. The id and the two times are plain text and are quoted by history().
    std::string template_sql;  // "'support'" or "NULL"
    std::string created;
    std::string last;
    std::string end_type_sql = "NULL";
    // Ten values are required, one for each counter column. The default sets them all to 0 except
    // max_total, where NULL means that no limit is stored.
    std::string counters = "0, 0, 0, 0, 0, 0, 0, 0, NULL, 0";
    std::string user_sql = "NULL";
};

// Neither database is open at the start; tests that need stored rows or messages open them first.
// Templates are also registered by each test, because their order shows in the agents member.
struct SessionList : testkit::AdminFixture {
    // Replaces the running clock for the life of the fixture, so an age changes only when a test
    // advances the time and can be compared exactly.
    corvane::platform::ScopedManualClock clock;

    // Joins the row into one INSERT. The column list ends with the ten counters in the order the
    // counters text uses, so both have to be changed together. All rows share one stored pid.
    void history(const HistoryRow& r) {
        sql("INSERT INTO session_history (session_id, pid, user_id, template, created_at, last_event_at, end_type, "
            "turns, tool_calls, errors, warnings, tool_errors, prompt_tokens, completion_tokens, spent_total, "
            "max_total, monetary_micros) VALUES ('" +
            r.id + "', 'abcd1234', " + r.user_sql + ", " + r.template_sql + ", '" + r.created + "', '" + r.last +
            "', " + r.end_type_sql + ", " + r.counters + ")");
    }
    // Reduces a list to its session ids in the order received, so that one comparison covers
    // content, order and duplicates.
    static std::vector<std::string> ids(const Json& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e["session_id"].get<std::string>());
        return out;
    }
    // Builds the expected agents member from triples of name, live sessions and total, keeping the
    // order given.
    static Json agents(std::initializer_list<std::tuple<const char*, int, int>> rows) {
        Json out = Json::array();
        for (const auto& [name, sessions, total] : rows)
            out.push_back(Json{{"name", name}, {"sessions", sessions}, {"total", total}});
        return out;
    }
};

}  // namespace

// Without the event database the list still answers 200: the history is empty, its total is 0 and
// the counters taken from history rows are 0.
TEST_F(SessionList, LiveSessionsWithoutEventDatabase) {
    templates({agent("support"), agent("sales")});
    auto p1 = spawn("support#1");
    auto p2 = spawn("sales#1");
    live("s1", "support", p1, utc(2026, 3, 1, 10, 0, 0));
    live("s2", "sales", p2, utc(2026, 3, 2, 10, 0, 0, std::chrono::milliseconds(500)), std::nullopt, "u2");
    // The only move of the clock in this test; it is the source of the expected
    // last_active_age_secs of 42.
    clock.advance(std::chrono::seconds(42));

    auto r = get("/v1/sessions");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.content_type, "application/json");
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.json.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"agents", "sessions", "history", "history_truncated", "history_total"}));
    // Each total is 1 although there is no history, so a live session counts towards it on its
    // own.
    EXPECT_EQ(r.json["agents"], agents({{"support", 1, 1}, {"sales", 1, 1}}));
    EXPECT_EQ(r.json["history"], Json::array());
    EXPECT_EQ(r.json["history_truncated"], false);
    EXPECT_EQ(r.json["history_total"], 0);

    ASSERT_EQ(ids(r.json["sessions"]), (std::vector<std::string>{"s2", "s1"}));  // newest first
    EXPECT_EQ(r.json["sessions"][0]["created_at"], "2026-03-02T10:00:00.500+00:00");
    EXPECT_EQ(r.json["sessions"][0]["user_id"], "u2");
    // The expected text is parsed and dumped again to drop its line breaks; parsing keeps the
    // member order, so the comparison still depends on it. For tools and messages the list gives
    // counts, not contents.
    const Json expected = Json::parse(R"({"session_id":"s1","pid":")" + p1.hyphenated() + R"(","template":"support",
        "state":"ready","status":"active","user_id":null,"created_at":"2026-03-01T10:00:00+00:00",
        "last_active_age_secs":42,"max_per_turn":4294967295,"spent_total":0,"max_total":null,"monetary_micros":0,
        "tool_call_count":0,"tools":2,"messages":1,"turns":0,"errors":0,"warnings":0,"tool_errors":0,
        "prompt_tokens":0,"last_user_message":null})");
    EXPECT_EQ(r.json["sessions"][1].dump(), expected.dump());  // every member, in order
    EXPECT_EQ(r.json["sessions"][1]["pid"].get<std::string>().size(), 36u);
}

TEST_F(SessionList, ALiveSessionOnTheHistoryPageIsListedOnceWithTheRowsCounters) {
    open_event_db();
    open_message_store();
    templates({agent("support")});
    // The same id is live and has a stored row. It must appear under sessions only, and the row
    // supplies its counters.
    live("s-live", "support", spawn("support#1"), utc(2026, 3, 1, 0, 0, 0));
    // In column order this gives turns 3, tool_calls 1, errors -2, warnings 4, tool_errors 1 and
    // prompt_tokens 99, the figures checked on the live entry below.
    history({"s-live", "'support'", "2026-03-01 00:00:00", "2026-03-01 00:05:00", "NULL",
             "3, 1, -2, 4, 1, 99, 50, 10, NULL, 0"});
    // Here max_total is 50 and the end type is set, so unlike the default row this one shows a
    // stored limit and a status of its own.
    history({"h-old", "'support'", "2020-01-01 08:00:00.25", "2020-01-01 09:00:00", "'session_closed'",
             "5, 2, 1, 0, 0, 70, 80, 10, 50, 7", "'u9'"});
    history({"h-new", "'support'", "2020-02-01 08:00:00", "2020-02-01 09:00:00"});
    ASSERT_TRUE(state->message_store->append("session:h-old", "user", "hello", std::nullopt).ok());
    ASSERT_TRUE(state->message_store->append("session:h-old", "assistant", "hi", std::nullopt).ok());
    // Puts both messages at 08:30, within the session's span from 08:00 to 09:00.
    messages_at("session:h-old", "2020-01-01 08:30:00");

    auto r = get("/v1/sessions");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(ids(r.json["sessions"]), (std::vector<std::string>{"s-live"}));
    const auto& s = r.json["sessions"][0];
    EXPECT_EQ(s["turns"], 3);
    EXPECT_EQ(s["errors"], 0);  // a negative counter reads as 0
    EXPECT_EQ(s["warnings"], 4);
    EXPECT_EQ(s["tool_errors"], 1);
    EXPECT_EQ(s["prompt_tokens"], 99);
    EXPECT_EQ(s["status"], "active");

    ASSERT_EQ(ids(r.json["history"]), (std::vector<std::string>{"h-new", "h-old"}));
    // h-new has no end type and reads "closed", whereas h-old shows its stored "session_closed".
    EXPECT_EQ(r.json["history"][0]["status"], "closed");
    Json old = r.json["history"][1];
    EXPECT_GT(old["last_active_age_secs"].get<std::uint64_t>(), 0u);
    // The age is not a fixed number, so it is removed before the text comparison; erasing it
    // leaves the order of the other members as it was.
    old.erase("last_active_age_secs");
    const Json expected = Json::parse(R"({"session_id":"h-old","pid":"abcd1234","template":"support",
        "state":"terminated","status":"session_closed","user_id":"u9","created_at":"2020-01-01T08:00:00.250+00:00",
        "max_per_turn":0,"spent_total":10,"max_total":50,"monetary_micros":7,"tool_call_count":2,"tools":0,
        "messages":2,"turns":5,"errors":1,"warnings":0,"tool_errors":0,"prompt_tokens":70,"last_user_message":"hello"})");
    EXPECT_EQ(old.dump(), expected.dump());
    // One live session and three rows give a total of 3, not 4: the row of s-live is not counted a
    // second time.
    EXPECT_EQ(r.json["agents"], agents({{"support", 1, 3}}));  // the total counts the rows of the page
    // The total also includes the row of the live session, so it is one more than the two entries
    // shown in history.
    EXPECT_EQ(r.json["history_total"], 3);
}

// Registered templates come first in their own order, even with nothing to count. Names known only
// from the history page follow, those with more rows first.
TEST_F(SessionList, TemplatesSeenOnlyInHistoryFollowTheKernelsByTotal) {
    open_event_db();
    templates({agent("support"), agent("sales")});
    // Neither "old" nor "ghost" is registered as a template. "old" also has two stored rows, which
    // bring it into agents with 1 live session and a total of 2, ahead of "legacy" with 1.
    live("s-old", "old", spawn("old#1"), utc(2026, 3, 1, 0, 0, 0));
    live("s-ghost", "ghost", spawn("ghost#1"), utc(2026, 3, 2, 0, 0, 0));
    history({"h1", "'legacy'", "2026-01-01 00:00:00", "2026-01-01 00:00:01"});
    history({"h2", "'old'", "2026-01-02 00:00:00", "2026-01-02 00:00:01"});
    history({"h3", "'old'", "2026-01-03 00:00:00", "2026-01-03 00:00:01"});
    // A row without a template stays in the history with an empty template name, but adds no
    // nameless entry to agents.
    history({"h4", "NULL", "2026-01-04 00:00:00", "2026-01-04 00:00:01"});
    history({"h5", "'support'", "2026-01-05 00:00:00", "2026-01-05 00:00:01"});

    auto r = get("/v1/sessions");
    ASSERT_EQ(r.status, 200) << r.body;
    // "ghost" is neither a template nor on the page: listed in sessions only.
    EXPECT_EQ(r.json["agents"], agents({{"support", 0, 1}, {"sales", 0, 0}, {"old", 1, 2}, {"legacy", 0, 1}}));
    EXPECT_EQ(ids(r.json["sessions"]), (std::vector<std::string>{"s-ghost", "s-old"}));
    EXPECT_EQ(ids(r.json["history"]), (std::vector<std::string>{"h5", "h4", "h3", "h2", "h1"}));
    EXPECT_EQ(r.json["history"][1]["template"], "");
}

TEST_F(SessionList, PagingAndTemplateParameter) {
    open_event_db();
    templates({agent("support"), agent("sales")});
    // One row per day makes the order unambiguous: h5 is the newest. The date text is built with a
    // fixed leading zero, so the loop must stay below 10.
    for (int i = 1; i <= 5; ++i) {
        const std::string t = "2026-01-0" + std::to_string(i) + " 00:00:00";
        history({"h" + std::to_string(i), "'support'", t, t});
    }
    struct Case {
        const char* query;
        std::vector<std::string> ids;
        bool truncated;
        int total;
    };
    const std::vector<std::string> all = {"h5", "h4", "h3", "h2", "h1"};
    // Values that cannot be used, such as limit=0, limit=abc or offset=-1, fall back to the
    // defaults instead of failing, and an empty template means no filter. The page is truncated
    // when rows remain after it: offset 1 with 2 rows leaves two of five, offset 4 with 1 row
    // leaves none.
    const Case cases[] = {
        {"", all, false, 5},
        {"?limit=2", {"h5", "h4"}, true, 5},
        {"?limit=2&offset=1", {"h4", "h3"}, true, 5},
        {"?limit=2&offset=4", {"h1"}, false, 5},
        {"?offset=9", {}, false, 5},
        {"?limit=0", all, false, 5},
        {"?limit=abc", all, false, 5},
        {"?limit=5000", all, false, 5},
        {"?offset=-1", all, false, 5},
        {"?template=", all, false, 5},
        {"?template=sales", {}, false, 0},
        {"?template=sales&template=support", all, false, 5},  // the last value counts
    };
    for (const auto& c : cases) {
        auto r = get(std::string("/v1/sessions") + c.query);
        ASSERT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(ids(r.json["history"]), c.ids) << c.query;
        EXPECT_EQ(r.json["history_truncated"], c.truncated) << c.query;
        // The total counts the rows that match the template and ignores the paging, so it is 5
        // even for offset=9, where the page is empty.
        EXPECT_EQ(r.json["history_total"], c.total) << c.query;
    }
    // %FF decodes to a byte that is not valid UTF-8. That is refused with 400, unlike a readable
    // but unusable value such as abc.
    EXPECT_EQ(get("/v1/sessions?limit=%FF").status, 400);
}

TEST_F(SessionList, AtMostAThousandHistoryRows) {
    open_event_db();
    // range(1001) runs from 0 to 1000, and each row is one second later than the one before, so
    // h1000 is the newest.
    sql("INSERT INTO session_history (session_id, pid, template, created_at, last_event_at) "
        "SELECT 'h' || i, 'abcd1234', 'support', TIMESTAMP '2026-01-01 00:00:00' + to_seconds(i), "
        "TIMESTAMP '2026-01-01 00:00:00' + to_seconds(i) FROM range(1001) t(i)");
    // No limit and a limit above the maximum must give the same page of 1000 rows.
    for (const char* query : {"", "?limit=5000"}) {
        auto r = get(std::string("/v1/sessions") + query);
        ASSERT_EQ(r.status, 200) << query;
        EXPECT_EQ(r.json["history"].size(), 1000u) << query;
        // One of the 1001 rows does not fit, which is the smallest excess that has to set the
        // flag.
        EXPECT_EQ(r.json["history_truncated"], true) << query;
        EXPECT_EQ(r.json["history_total"], 1001) << query;
        // Also shows that the order follows time and not the id as text, where h999 would come
        // before h1000.
        EXPECT_EQ(r.json["history"][0]["session_id"], "h1000") << query;
    }
}

// Each template has one live and one stored session, so a leak in either list, in the agents or in
// the total would show up as an extra entry.
TEST_F(SessionList, RestrictedCallersSeeOnlyTheirTemplates) {
    open_event_db();
    templates({agent("support"), agent("sales")});
    live("s-sup", "support", spawn("support#1"), utc(2026, 3, 1, 0, 0, 0));
    live("s-sal", "sales", spawn("sales#1"), utc(2026, 3, 1, 0, 0, 0));
    history({"h-sup", "'support'", "2026-01-01 00:00:00", "2026-01-01 00:00:00"});
    history({"h-sal", "'sales'", "2026-01-01 00:00:00", "2026-01-01 00:00:00"});
    struct Case {
        const char* who;
        const char* query;
        Json agents;
        std::vector<std::string> sessions;
        std::vector<std::string> history;
        int total;
    };
    // Asking for a template the caller may not see is not an error: "support" with template=sales
    // gets 200 and empty lists. The agents member still names the templates the caller may see,
    // with the counts narrowed by the filter, as in admin's support entry of 0 and 0.
    const Case cases[] = {
        {"nobody", "", Json::array(), {}, {}, 0},
        {"support", "", agents({{"support", 1, 1}}), {"s-sup"}, {"h-sup"}, 1},
        {"support", "?template=sales", agents({{"support", 0, 0}}), {}, {}, 0},
        {"admin", "?template=sales", agents({{"support", 0, 0}, {"sales", 1, 1}}), {"s-sal"}, {"h-sal"}, 1},
    };
    for (const auto& c : cases) {
        auto r = get(std::string("/v1/sessions") + c.query, c.who);
        ASSERT_EQ(r.status, 200) << c.who << c.query;
        EXPECT_EQ(r.json["agents"], c.agents) << c.who << c.query;
        EXPECT_EQ(ids(r.json["sessions"]), c.sessions) << c.who << c.query;
        EXPECT_EQ(ids(r.json["history"]), c.history) << c.who << c.query;
        EXPECT_EQ(r.json["history_total"], c.total) << c.who << c.query;
    }
    // An empty caller name stands for a request without a valid login and gives 401, while
    // "nobody" is known and gets an empty list.
    EXPECT_EQ(get("/v1/sessions", "").status, 401);
}

TEST_F(SessionList, ProcessStatesAndFigures) {
    templates({agent("support")});
    auto blocked = spawn("support#1");
    auto ended = spawn("support#2");
    auto costly = spawn("support#3");
    // The states and figures are written straight into the processes, so no turn has to run to
    // reach them.
    state->kernel->with_process_mut(blocked, [](corvane::Process& p) {
        p.state = corvane::ProcessState::blocked("waiting for input");
    });
    state->kernel->with_process_mut(ended, [](corvane::Process& p) { p.state = corvane::ProcessState::terminated(-1); });
    state->kernel->with_process_mut(costly, [](corvane::Process& p) {
        p.budget.max_per_turn = 100;
        p.budget.spent_total = 5;
        // A limit of 0 is a real value and must come back as 0, not as the null that stands for no
        // limit. The empty last message is kept apart from null in the same way.
        p.budget.max_total = 0;
        p.cost_tracker.monetary_micros = 9;
        p.cost_tracker.tool_call_count = 3;
        p.last_user_message = corvane::Message::user("");
    });
    // The creation times fall by one second from entry to entry, so the newest-first order is a,
    // b, c, d and the indexes used below are fixed.
    live("a-blocked", "support", blocked, utc(2026, 3, 1, 0, 0, 4));
    live("b-ended", "support", ended, utc(2026, 3, 1, 0, 0, 3));
    live("c-costly", "support", costly, utc(2026, 3, 1, 0, 0, 2));
    // No process has this random id, so the entry can only be filled from the session itself.
    live("d-gone", "support", corvane::Pid::new_random(), utc(2026, 3, 1, 0, 0, 1), std::nullopt, "u1");

    auto r = get("/v1/sessions");
    ASSERT_EQ(r.status, 200) << r.body;
    const auto& s = r.json["sessions"];
    ASSERT_EQ(ids(s), (std::vector<std::string>{"a-blocked", "b-ended", "c-costly", "d-gone"}));
    // The state text carries its detail in parentheses: the reason for a blocked process, the exit
    // code for a terminated one.
    EXPECT_EQ(s[0]["state"], "blocked(waiting for input)");
    EXPECT_EQ(s[1]["state"], "terminated(-1)");
    EXPECT_EQ(s[2]["max_per_turn"], 100);
    EXPECT_EQ(s[2]["spent_total"], 5);
    EXPECT_EQ(s[2]["max_total"], 0);
    EXPECT_EQ(s[2]["monetary_micros"], 9);
    EXPECT_EQ(s[2]["tool_call_count"], 3);
    EXPECT_EQ(s[2]["last_user_message"], "");
    // status describes the session and state its process, so a session that is still registered is
    // "active" even when its process has ended or is gone.
    for (const auto& e : s) EXPECT_EQ(e["status"], "active");
    // A process that is gone: zeros and nulls, the session's own members kept.
    const auto& gone = s[3];
    EXPECT_EQ(gone["state"], "terminated");
    for (const char* key : {"max_per_turn", "spent_total", "monetary_micros", "tool_call_count", "tools", "messages"})
        EXPECT_EQ(gone[key], 0) << key;
    // What a missing process cannot supply is null where null is possible, and 0 for the plain
    // counters above.
    EXPECT_TRUE(gone["max_total"].is_null());
    EXPECT_TRUE(gone["last_user_message"].is_null());
    EXPECT_EQ(gone["user_id"], "u1");
    EXPECT_EQ(gone["created_at"], "2026-03-01T00:00:01+00:00");
}

TEST_F(SessionList, LastUserMessageIsCutAfterEightyCharacters) {
    templates({agent("support")});
    const std::string ellipsis = "\u2026";
    std::string cyrillic80;
    // Each of these characters takes two bytes in UTF-8, so the text is 160 bytes long. A limit
    // counted in bytes would cut it after 40 characters.
    for (int i = 0; i < 80; ++i) cyrillic80 += "\u0434";
    struct Case {
        std::string text;
        std::string shown;
    };
    // Exactly 80 characters stay whole; the 81st is replaced by the ellipsis, so a shortened text
    // has 81 characters. In the last case 79 letters and a four-byte emoji make 80, and the emoji
    // must not be split.
    const Case cases[] = {
        {std::string(80, 'a'), std::string(80, 'a')},
        {std::string(81, 'a'), std::string(80, 'a') + ellipsis},
        {cyrillic80, cyrillic80},
        {cyrillic80 + "\u0436", cyrillic80 + ellipsis},
        {std::string(79, 'a') + "\U0001F600\u0436", std::string(79, 'a') + "\U0001F600" + ellipsis},
    };
    for (const auto& c : cases) EXPECT_EQ(sessions::message_preview(c.text), c.shown) << c.text;

    auto pid = spawn("support#1");
    state->kernel->with_process_mut(pid, [&](corvane::Process& p) {
        // 82 characters go through the whole request here, to show that the list applies the same
        // cut as the function tested directly above.
        p.last_user_message = corvane::Message::user(cyrillic80 + "\u0436\u0436");
    });
    live("s1", "support", pid, utc(2026, 3, 1, 0, 0, 0));
    EXPECT_EQ(get("/v1/sessions").json["sessions"][0]["last_user_message"], cyrillic80 + ellipsis);
}

// With no process left, the last user message has to be found in the message store, by role and
// not simply as the newest entry.
TEST_F(SessionList, AFinishedSessionShowsItsLastStoredUserMessage) {
    open_event_db();
    open_message_store();
    templates({agent("support")});
    // The three rows are created a day apart, which fixes their order in the answer as h-none,
    // h-quiet, h-talk.
    history({"h-talk", "'support'", "2020-01-01 08:00:00", "2020-01-01 09:00:00", "'session_expired'"});
    history({"h-quiet", "'support'", "2020-01-02 08:00:00", "2020-01-02 09:00:00", "'session_closed'"});
    history({"h-none", "'support'", "2020-01-03 08:00:00", "2020-01-03 09:00:00", "'session_closed'"});
    auto& store = *state->message_store;
    // 90 characters are enough to show that a stored message is cut at 80 just like that of a live
    // session.
    const std::string long_question(90, 'w');
    ASSERT_TRUE(store.append("session:h-talk", "user", "first question", std::nullopt).ok());
    ASSERT_TRUE(store.append("session:h-talk", "assistant", "first answer", std::nullopt).ok());
    // This later question must win over "first question". The tool call and the feedback stored
    // after it are not user messages and must not take its place.
    ASSERT_TRUE(store.append("session:h-talk", "user", long_question, std::nullopt).ok());
    ASSERT_TRUE(store.append_kind("session:h-talk", "assistant", "tool_call", "", std::nullopt).ok());
    ASSERT_TRUE(store.append_kind("session:h-talk", "feedback", "feedback", "up", std::nullopt).ok());
    // Only an answer and a hook's notice: no user message to show.
    ASSERT_TRUE(store.append("session:h-quiet", "assistant", "welcome", std::nullopt).ok());
    ASSERT_TRUE(store.append_kind("session:h-quiet", "hook", "hook", "notice", std::nullopt).ok());
    // Moves the stored messages into the span of their own session, between its creation at 08:00
    // and its last event at 09:00.
    messages_at("session:h-talk", "2020-01-01 08:30:00");
    messages_at("session:h-quiet", "2020-01-02 08:30:00");

    auto r = get("/v1/sessions");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(ids(r.json["history"]), (std::vector<std::string>{"h-none", "h-quiet", "h-talk"}));
    // h-none has no stored messages and h-quiet has some but none from a user; both give null, not
    // an empty text.
    EXPECT_TRUE(r.json["history"][0]["last_user_message"].is_null());
    EXPECT_TRUE(r.json["history"][1]["last_user_message"].is_null());
    EXPECT_EQ(r.json["history"][2]["last_user_message"], std::string(80, 'w') + "\u2026");
}
