// GET /v1/sessions/:session_id: a live session from its process, a finished
// one from its history row, its stored messages and its events; and the
// stored-time texts both answers use.
#include <gtest/gtest.h>

#include "support/admin_fixture.hpp"
#include "brenlow/sessions/sessions.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/util/time_format.hpp"

using namespace brenlow;
using brenlow::testkit::utc;
using corvane::Json;
namespace ev = corvane::events;

namespace {

// Collects the member names in the order the JSON object yields them. Comparing the result with a
// vector therefore checks the order of the members as well as their presence.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

// Each test starts with an open event database and the templates support and sales. The message
// store is left closed, so a test that stores messages has to call open_message_store() itself.
struct SessionDetail : testkit::AdminFixture {
    void SetUp() override {
        open_event_db();
        corvane::AgentConfig support, sales;
        support.name = "support";
        sales.name = "sales";
        templates({support, sales});
    }
    // Dereferences state->event_db, so it may only be called while the event database is open; a
    // test that resets the pointer must not use it afterwards.
    void record(corvane::KernelEvent event) { state->event_db->record(event); }
};

}  // namespace

TEST_F(SessionDetail, LiveSessionFromItsProcess) {
    // The process gets its context, costs and last message by hand further down, so no model has
    // to answer for this test.
    auto pid = spawn("support#1");
    corvane::SpawnSpec child_spec;
    child_spec.name = "support#1::helper";
    // The parent link set on the child is what the children member of the parent's answer is
    // checked against later.
    child_spec.parent = pid;
    auto child = corvane::testkit::run(state->kernel->spawn_process(child_spec)).value();
    // 100 characters are more than the 80 at which the session list cuts a message, so a shortened
    // value would be noticed in the last_user_message check.
    const std::string long_text(100, 'q');
    state->kernel->with_process_mut(pid, [&](corvane::Process& p) {
        // The three pushes cover the message shapes that the answer must tell apart: plain text,
        // an assistant message with a tool call, and a tool result that refers to the call by its
        // id c1.
        p.context.push(corvane::Message::user(long_text));
        corvane::Message call = corvane::Message::assistant("");
        call.tool_calls = std::vector<corvane::ToolCallRequest>{{"c1", "lookup", "{}"}};
        p.context.push(call);
        p.context.push(corvane::Message::tool("c1", "found"));
        p.last_user_message = corvane::Message::user(long_text);
        // Only this cost figure is set, so the cost_tracker text expected below has one value
        // other than zero and shows which member it landed in.
        p.cost_tracker.token_surcharge = 4;
    });
    // A single microsecond after the full second forces six fraction digits in created_at:
    // 10:00:00.000001 must come back without rounding.
    live("s1", "support", pid, utc(2026, 3, 1, 10, 0, 0, std::chrono::microseconds(1)), corvane::TemplateVars{{"city", "Omsk"}},
         "u1");
    // The start and end of one turn feed both the events member and the history row. The row then
    // gives turns 1, prompt_tokens 30 and completion_tokens 40, the first two figures of the end
    // event's usage.
    record(ev::TurnStart{pid, std::string("s1"), std::string("u1"), 1, utc(2026, 3, 1, 10, 0, 1)});
    record(ev::TurnEnd{pid, std::string("s1"), std::string("u1"), {30, 40, 70, 0, 5}, utc(2026, 3, 1, 10, 0, 2)});

    auto r = get("/v1/sessions/s1");
    ASSERT_EQ(r.status, 200) << r.body;
    // The full list is compared, so adding, dropping or moving a member of the answer means
    // changing this list too.
    EXPECT_EQ(keys_of(r.json),
              (std::vector<std::string>{"session_id", "pid", "template", "name", "state", "status", "end_type",
                                        "ended_at", "created_at", "last_active_age_secs", "user_id", "template_vars",
                                        "instructions", "tools", "budget", "budget_group", "cost_tracker", "parent",
                                        "children", "context", "last_user_message", "turns", "errors",
                                        "prompt_tokens", "completion_tokens", "events"}));
    // The detail gives the short form of the process id, while the session list gives the
    // hyphenated one of 36 characters.
    EXPECT_EQ(r.json["pid"], pid.short_str());
    EXPECT_EQ(r.json["name"], "support#1");
    EXPECT_EQ(r.json["state"], "ready");
    EXPECT_EQ(r.json["status"], "active");
    EXPECT_TRUE(r.json["end_type"].is_null());
    EXPECT_TRUE(r.json["ended_at"].is_null());
    EXPECT_EQ(r.json["created_at"], "2026-03-01T10:00:00.000001+00:00");
    EXPECT_EQ(r.json["user_id"], "u1");
    // The extra parentheses are needed: braces do not shield commas from the preprocessor, which
    // would otherwise split the initializer into several macro arguments.
    EXPECT_EQ(r.json["template_vars"], (Json{{"city", "Omsk"}}));
    EXPECT_EQ(r.json["instructions"], "Help.");
    EXPECT_EQ(r.json["tools"], (Json{"lookup", "search"}));
    // Comparing the serialized text checks member order, number values and the explicit null
    // together; a missing max_total would fail as well.
    EXPECT_EQ(r.json["budget"].dump(), R"({"max_per_turn":4294967295,"spent_total":0,"max_total":null})");
    EXPECT_EQ(r.json["cost_tracker"].dump(), R"({"monetary_micros":0,"token_surcharge":4,"tool_call_count":0})");
    EXPECT_TRUE(r.json["parent"].is_null());
    // The child appears by its short id in a one-element array, while the parent itself reports a
    // null parent.
    EXPECT_EQ(r.json["children"], (Json{child.short_str()}));
    EXPECT_EQ(r.json["last_user_message"], long_text);  // not shortened here

    const auto& context = r.json["context"];
    EXPECT_EQ(keys_of(context), (std::vector<std::string>{"max_tokens", "estimated_tokens", "summary", "messages"}));
    EXPECT_EQ(context["max_tokens"], 32000);
    // The estimate is read from the same process instead of being written as a number, so a change
    // to the estimating rule does not break this test. Nothing touches the context between the
    // request and this read.
    const auto estimated = state->kernel->processes().with_shared(pid, [](const corvane::Process& p) {
        return p.context.estimated_tokens();
    });
    EXPECT_EQ(context["estimated_tokens"], *estimated);
    EXPECT_TRUE(context["summary"].is_null());
    const auto& messages = context["messages"];
    // Three messages were pushed but four are expected, because the spawned process already holds
    // a system message at index 0. The assertion is fatal since the indexes up to 3 are used
    // below.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0]["role"], "system");
    // The empty content stays an empty string while the absent tool_call_id is null. The call's
    // arguments remain the string "{}" and are not turned into an object.
    EXPECT_EQ(messages[2].dump(),
              R"({"role":"assistant","content":"","tool_call_id":null,"tool_calls":[{"arguments":"{}","id":"c1","name":"lookup"}]})");
    EXPECT_EQ(messages[3].dump(), R"({"role":"tool","content":"found","tool_call_id":"c1","tool_calls":null})");

    // The counters come from the session's history row.
    EXPECT_EQ(r.json["turns"], 1);
    EXPECT_EQ(r.json["prompt_tokens"], 30);
    EXPECT_EQ(r.json["completion_tokens"], 40);
    // These are the TurnStart and TurnEnd recorded above; the fatal check protects the access to
    // element 0.
    ASSERT_EQ(r.json["events"].size(), 2u);
    EXPECT_EQ(keys_of(r.json["events"][0]),
              (std::vector<std::string>{"id", "timestamp", "session_id", "user_id", "pid", "event_type", "payload"}));
    EXPECT_EQ(r.json["events"][0]["pid"], pid.short_str());

    // A session whose process is gone keeps its own members.
    live("s-gone", "support", corvane::Pid::new_random(), utc(2026, 3, 1, 0, 0, 0));
    // The random process id belongs to no process, so the answer is still 200 but whatever only a
    // process could supply is empty.
    auto gone = get("/v1/sessions/s-gone");
    ASSERT_EQ(gone.status, 200);
    // Without a process there is no process name to show, and the name falls back to the bare
    // template name, with no number after it.
    EXPECT_EQ(gone.json["name"], "support");
    EXPECT_EQ(gone.json["state"], "terminated");
    EXPECT_EQ(gone.json["instructions"], "");
    EXPECT_EQ(gone.json["tools"], Json::array());
    // Not even a system message is left here, in contrast to the live session above, whose context
    // came from its process.
    EXPECT_EQ(gone.json["context"].dump(), R"({"max_tokens":0,"estimated_tokens":0,"summary":null,"messages":[]})");
    EXPECT_TRUE(gone.json["template_vars"].is_null());
    EXPECT_EQ(gone.json["events"], Json::array());
}

// The stored conversation and the process's context are joined into one list. A message that is in
// both must appear once, and the older messages must stand before the new system message.
TEST_F(SessionDetail, ALiveSessionShowsTheEarlierConversationsOfItsIdFirst) {
    open_message_store();
    auto& store = *state->message_store;
    // The id's conversation before a restart or an expiry: stored, in no process.
    ASSERT_TRUE(store.append("session:s-again", "user", "my order is A-17", std::nullopt).ok());
    // The order of the steps matters: these two messages are stored before the session is
    // registered, the third one after it. The first two count as an earlier conversation, the
    // third as part of the current one.
    ASSERT_TRUE(store.append("session:s-again", "assistant", "it has shipped", std::nullopt).ok());
    auto pid = spawn("support#2");
    live("s-again", "support", pid, corvane::platform::utc_now());
    // The new conversation: in the process's context and stored as well.
    state->kernel->with_process_mut(pid, [](corvane::Process& p) {
        // The same text is pushed here and appended to the store below, which is what a duplicate
        // in the answer would come from.
        p.context.push(corvane::Message::user("and when does it arrive?"));
    });
    ASSERT_TRUE(store.append("session:s-again", "user", "and when does it arrive?", std::nullopt).ok());

    auto r = get("/v1/sessions/s-again");
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> shown;
    // Each message becomes one line of role and content. A system message is reduced to its role,
    // so the test does not depend on the wording of the prompt.
    for (const auto& m : r.json["context"]["messages"]) {
        const std::string role = m["role"].get<std::string>();
        shown.push_back(role == "system" ? role : role + ": " + m["content"].get<std::string>());
    }
    // Two stored messages, the system message of the new context, then the new question once: four
    // entries, although three messages were stored and two are in the context.
    EXPECT_EQ(shown, (std::vector<std::string>{"user: my order is A-17", "assistant: it has shipped", "system",
                                               "user: and when does it arrive?"}));

    // A session whose id was never used before shows its context alone.
    auto fresh = spawn("support#3");
    live("s-new", "support", fresh, corvane::platform::utc_now());
    auto only = get("/v1/sessions/s-new");
    // The single message is the system message a spawned process starts with, so an open message
    // store adds nothing for an id it has not seen.
    ASSERT_EQ(only.json["context"]["messages"].size(), 1u);
    EXPECT_EQ(only.json["context"]["messages"][0]["role"], "system");
}

// No process is spawned and no live session is registered, so each value has to come from the
// recorded events, the history row they produce, or the message store.
TEST_F(SessionDetail, FinishedSessionFromItsRowMessagesAndEvents) {
    open_message_store();
    // The id is 21 characters long so that the shortening in the name is visible: only its first
    // 12 characters, 0123456789ab, follow "support#".
    const std::string id = "0123456789abcdef-tail";
    auto pid = corvane::Pid::new_random();
    record(ev::SessionCreated{pid, id, std::string("u1"), "support", corvane::TemplateVars{{"lang", "ru"}},
                              utc(2026, 2, 1, 8, 0, 0, std::chrono::milliseconds(250))});
    // No TurnStart is recorded for this session, yet turns is expected to be 1: the end of a turn
    // is what the counter follows.
    record(ev::TurnEnd{pid, id, std::string("u1"), {11, 22, 33, 0, 5}, utc(2026, 2, 1, 8, 0, 5)});
    // The closing event supplies both the end type and the end time, 08:01:00, that the answer
    // shows.
    record(ev::SessionClosed{pid, id, std::string("u1"), "support", std::nullopt, utc(2026, 2, 1, 8, 1, 0)});
    auto& store = *state->message_store;
    ASSERT_TRUE(store.append("session:" + id, "user", "hello", std::nullopt).ok());
    // The last argument is stored alongside the message as text. From valid JSON the tool_calls
    // member is carried into the answer as it stands.
    ASSERT_TRUE(store.append("session:" + id, "assistant", "calling", R"({"tool_calls":[{"id":"c1"}]})").ok());
    // Text that is not JSON must not fail the request or drop the message; the message is shown
    // with tool_calls null.
    ASSERT_TRUE(store.append("session:" + id, "assistant", "done", "not json").ok());
    // Places the messages at 08:00:30, between the session's start at 08:00:00.250 and its close
    // at 08:01:00.
    messages_at("session:" + id, "2026-02-01 08:00:30");

    auto r = get("/v1/sessions/" + id);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["session_id"], id);
    EXPECT_EQ(r.json["pid"], pid.short_str());  // as stored
    EXPECT_EQ(r.json["name"], "support#0123456789ab");
    EXPECT_EQ(r.json["state"], "terminated");
    // For a finished session status repeats the end type, whereas a live one says "active" and has
    // a null end_type.
    EXPECT_EQ(r.json["status"], "session_closed");
    EXPECT_EQ(r.json["end_type"], "session_closed");
    EXPECT_EQ(r.json["ended_at"], "2026-02-01T08:01:00+00:00");
    // Milliseconds are enough to write this time exactly, so three fraction digits are shown; the
    // live test with one microsecond needs six.
    EXPECT_EQ(r.json["created_at"], "2026-02-01T08:00:00.250+00:00");
    // The age depends on the time of the request, so only its being positive can be checked.
    EXPECT_GT(r.json["last_active_age_secs"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(r.json["user_id"], "u1");
    EXPECT_EQ(r.json["template_vars"], (Json{{"lang", "ru"}}));
    EXPECT_EQ(r.json["instructions"], "");
    EXPECT_EQ(r.json["tools"], Json::array());
    // A finished session shows zero for max_per_turn, not the limit a live process reports; the
    // figure belongs to the process, which no longer exists.
    EXPECT_EQ(r.json["budget"].dump(), R"({"max_per_turn":0,"spent_total":0,"max_total":null})");
    EXPECT_TRUE(r.json["budget_group"].is_null());
    EXPECT_EQ(r.json["children"], Json::array());
    EXPECT_EQ(r.json["turns"], 1);
    EXPECT_EQ(r.json["prompt_tokens"], 11);
    EXPECT_EQ(r.json["completion_tokens"], 22);
    // One event each for the creation, the end of the turn and the close.
    EXPECT_EQ(r.json["events"].size(), 3u);
    EXPECT_EQ(r.json["context"].dump(),
              R"({"max_tokens":0,"estimated_tokens":0,"summary":null,"messages":[)"
              R"({"role":"user","content":"hello","tool_call_id":null,"tool_calls":null},)"
              R"({"role":"assistant","content":"calling","tool_call_id":null,"tool_calls":[{"id":"c1"}]},)"
              R"({"role":"assistant","content":"done","tool_call_id":null,"tool_calls":null}]})");
}

TEST_F(SessionDetail, NameOfAFinishedSessionWithoutTemplateAndOpenEnd) {
    // The row is written directly, with no template and no end_type, a state that the recorded
    // events of the other tests do not produce.
    sql("INSERT INTO session_history (session_id, pid, template, created_at, last_event_at) "
        "VALUES ('0123456789abcdef', 'abcd1234', NULL, '2026-01-01 00:00:00', '2026-01-01 00:10:00')");
    auto r = get("/v1/sessions/0123456789abcdef");
    ASSERT_EQ(r.status, 200) << r.body;
    // With no template there is no prefix and no "#" either: the name is just the first 12 of the
    // id's 16 characters.
    EXPECT_EQ(r.json["name"], "0123456789ab");
    // A row without an end type still belongs to a session that is not live, so status becomes
    // "closed" while end_type and ended_at stay null.
    EXPECT_EQ(r.json["status"], "closed");
    EXPECT_TRUE(r.json["end_type"].is_null());
    EXPECT_TRUE(r.json["ended_at"].is_null());
    EXPECT_TRUE(r.json["template_vars"].is_null());
    EXPECT_EQ(r.json["context"]["messages"], Json::array());  // no message store
}

// The variables are read from the creation event, and the answer carries a limited number of
// events. A long session can push its creation event out of that range.
TEST_F(SessionDetail, TemplateVarsOnlyFromTheFetchedEvents) {
    auto pid = corvane::Pid::new_random();
    std::vector<corvane::KernelEvent> events;
    events.emplace_back(ev::SessionCreated{pid, "s-long", std::nullopt, "support",
                                           corvane::TemplateVars{{"lang", "ru"}}, utc(2026, 1, 1, 0, 0, 0)});
    // With the creation event this makes 201 events, one more than the answer holds, and the
    // creation event is the oldest.
    for (std::uint64_t i = 1; i <= 200; ++i)
        events.emplace_back(ev::TurnStart{pid, std::string("s-long"), std::nullopt, i, utc(2026, 1, 1, 0, 1, 0)});
    state->event_db->record_batch(events);

    auto r = get("/v1/sessions/s-long");
    ASSERT_EQ(r.status, 200) << r.body;
    // The 200 events returned are the TurnStart ones, so the creation event with lang=ru is not
    // among them and template_vars is null.
    EXPECT_EQ(r.json["events"].size(), 200u);
    EXPECT_TRUE(r.json["template_vars"].is_null());

    // The newest session_created of the fetched events wins; values must be texts.
    auto record_of = [](std::int64_t id, const char* type, const char* payload) {
        // Fills in only the id, type and payload; the other members of the record keep their
        // defaults.
        corvane::EventRecord e;
        e.id = id;
        e.event_type = type;
        e.payload = Json::parse(payload);
        return e;
    };
    using sessions::created_template_vars;
    // The records are passed newest first, id 2 before id 1, and the value "new" of the later
    // creation is returned.
    EXPECT_EQ(created_template_vars({record_of(2, "session_created", R"({"template_vars":{"a":"new"}})"),
                                     record_of(1, "session_created", R"({"template_vars":{"a":"old"}})")}),
              (std::map<std::string, std::string>{{"a", "new"}}));
    // A single value that is not a text makes the whole result empty; the number 1 is not
    // converted to "1".
    EXPECT_EQ(created_template_vars({record_of(1, "session_created", R"({"template_vars":{"a":1}})")}), std::nullopt);
    EXPECT_EQ(created_template_vars({record_of(1, "session_created", R"({"template_vars":null})")}), std::nullopt);
    // The payload would be usable, but the type is session_resumed, and only session_created
    // counts as a source.
    EXPECT_EQ(created_template_vars({record_of(1, "session_resumed", R"({"template_vars":{"a":"x"}})")}),
              std::nullopt);
}

// Whether the id exists is settled first, then whether the caller may see its template. An unknown
// id has no template to test, so it gives 404 to each caller.
TEST_F(SessionDetail, NotFoundIsDecidedBeforeTheTemplateTest) {
    live("s-support", "support", spawn("support#1"), utc(2026, 3, 1, 0, 0, 0));
    live("s-sales", "sales", spawn("sales#1"), utc(2026, 3, 1, 0, 0, 0));
    sql("INSERT INTO session_history (session_id, pid, template, created_at, last_event_at) "
        "VALUES ('h-sales', 'abcd1234', 'sales', '2026-01-01 00:00:00', '2026-01-01 00:10:00')");
    struct Case {
        const char* who;
        const char* id;
        int status;
        const char* body;  // nullptr: a detail
    };
    // "nobody" gets 404 for the unknown id but 403 for s-support. The rule is the same for a live
    // session (s-sales) and a finished one (h-sales), and admin can read the finished sales
    // session.
    const Case cases[] = {
        {"nobody", "unknown", 404, R"({"error":"session not found"})"},
        {"support", "unknown", 404, R"({"error":"session not found"})"},
        {"nobody", "s-support", 403, R"({"error":"access denied for this template"})"},
        {"support", "s-sales", 403, R"({"error":"access denied for this template"})"},
        {"support", "h-sales", 403, R"({"error":"access denied for this template"})"},
        {"support", "s-support", 200, nullptr},
        {"admin", "h-sales", 200, nullptr},
    };
    for (const auto& c : cases) {
        auto r = get(std::string("/v1/sessions/") + c.id, c.who);
        EXPECT_EQ(r.status, c.status) << c.who << " " << c.id;
        // Errors are compared as complete body text. For a success only the id is checked, since
        // the members are covered by the tests above.
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.who << " " << c.id;
        } else {
            EXPECT_EQ(r.json["session_id"], c.id);
        }
    }
}

TEST_F(SessionDetail, WithoutEventDatabaseOnlyLiveSessionsExist) {
    // Undoes part of SetUp: a null event_db is how the state expresses that no event database is
    // configured.
    state->event_db.reset();
    live("s1", "support", spawn("support#1"), utc(2026, 3, 1, 0, 0, 0));
    auto r = get("/v1/sessions/s1");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["events"], Json::array());
    // The counters normally come from the history row, so without the database they read 0 and the
    // live session is still answered with 200.
    EXPECT_EQ(r.json["turns"], 0);
    // An id that is not live has no other place to be found now, so the answer is 404 and not a
    // server error.
    EXPECT_EQ(get("/v1/sessions/h1").status, 404);
}

// Uses no fixture: both functions work on a stored text alone, plus a given "now" for the age, so
// no server state is needed.
TEST(StoredTimes, ConvertToRfc3339AndAge) {
    struct Case {
        const char* stored;
        const char* shown;  // the stored text itself when it cannot be read
    };
    // A fraction is written with 3, 6 or 9 digits, the fewest that hold it: .5 becomes .500 and
    // .1234567 becomes .123456700, while a zero fraction disappears. Text that does not parse is
    // returned unchanged, such as 30 February, hour 24, a T separator, a dot without digits or ten
    // fraction digits.
    const Case cases[] = {
        {"2026-12-17 10:20:31", "2026-12-17T10:20:31+00:00"},
        {"2026-12-17 10:20:30.5", "2026-12-17T10:20:30.500+00:00"},
        {"2026-12-17 10:20:30.000000", "2026-12-17T10:20:30+00:00"},
        {"2026-12-17 10:20:30.123456", "2026-12-17T10:20:30.123456+00:00"},
        {"2026-12-17 10:20:30.1234567", "2026-12-17T10:20:30.123456700+00:00"},
        {"9999-12-31 23:59:59.999999", "9999-12-31T23:59:59.999999+00:00"},
        {"2026-02-30 00:00:00", "2026-02-30 00:00:00"},
        {"2026-12-17T10:20:31", "2026-12-17T10:20:31"},
        {"2026-12-17 24:00:00", "2026-12-17 24:00:00"},
        {"2026-12-17 10:20:31.", "2026-12-17 10:20:31."},
        {"2026-12-17 10:20:31.1234567890", "2026-12-17 10:20:31.1234567890"},
        {"infinity", "infinity"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sessions::stored_time_rfc3339(c.stored), c.shown) << c.stored;

    using sessions::stored_time_age_secs;
    // The 400 ms let the cases below fall on either side of a full second.
    const auto now = utc(2026, 12, 17, 10, 20, 31, std::chrono::milliseconds(400));
    EXPECT_EQ(stored_time_age_secs("2026-12-17 10:20:30.5", now), 0u);  // 0.9 s
    // From 30.3 to 31.4 is 1.1 seconds, which is cut to 1; 0.9 seconds in the line above is cut to
    // 0 and not rounded up.
    EXPECT_EQ(stored_time_age_secs("2026-12-17 10:20:30.3", now), 1u);
    EXPECT_EQ(stored_time_age_secs("2026-12-16 10:20:31", now), 86400u);
    // The result is unsigned, so a time in the future has to be held at 0; a plain subtraction
    // would wrap to a huge number.
    EXPECT_EQ(stored_time_age_secs("2027-01-01 00:00:00", now), 0u);  // ahead
    EXPECT_EQ(stored_time_age_secs("not a time", now), 0u);
    // This is 739966 days and 37231 seconds. The span is beyond the roughly 292 years that a
    // signed 64-bit count of nanoseconds can hold, so the age must not be computed in that unit.
    EXPECT_EQ(stored_time_age_secs("0001-01-01 00:00:00", now), 63933099631u);
}
