// The payload that the event database stores for each kind of event.
#include <gtest/gtest.h>

#include <limits>

#include "corvane/event_db/event_db.hpp"
#include "corvane/util/text.hpp"
#include "event_db/event_db_test_support.hpp"

using namespace corvane;
using namespace corvane::events;
using testkit::kEventPid;
using testkit::kEventSession;
using testkit::kEventTime;
using testkit::kEventUser;
using testkit::kOtherPid;

namespace {

// Pid, session, user and time are left out of the payload, except that workflow_step_finished
// keeps its session_id inside. Absent values follow two rules: warning, reason and estimated
// vanish when not set, while parent, max_total, template_vars and error are written as null. Some
// members are dropped altogether, such as a token's text, a turn's duration, a tool result's
// structured JSON and the 900 of an expired session. An infinite number becomes null, since JSON
// has no infinity.
TEST(EventPayload, EachKindKeepsItsOwnFieldsWithSortedKeys) {
    // The events are built by position, so reordering the members of an event type can change the
    // meaning of a row here without a compile error when the types still fit.
    struct Case {
        KernelEvent event;
        std::string payload;
    } cases[] = {
        {TurnStart{kEventPid, kEventSession, kEventUser, 3, kEventTime}, R"({"round":3})"},
        {Token{{"hi", true}, kEventPid, kEventSession, kEventUser, kEventTime}, R"({})"},
        {events::ToolCall{kEventPid, kEventSession, kEventUser, {"c1", "fetch", "{\"u\":1}"}, kEventTime},
         R"({"request":{"arguments":"{\"u\":1}","id":"c1","name":"fetch"}})"},
        {events::ToolResult{kEventPid, kEventSession, kEventUser, "fetch", "héllo", true, {}, Json{{"k", 1}}, kEventTime},
         R"({"content":"héllo","content_len":6,"name":"fetch","success":true})"},
        {events::ToolResult{kEventPid, kEventSession, kEventUser, "fetch", "", false, std::string("slow"), {}, kEventTime},
         R"({"content":"","content_len":0,"name":"fetch","success":false,"warning":"slow"})"},
        {ToolProgress{kEventPid, kEventSession, kEventUser, "fetch", "page 2", kEventTime}, R"({"message":"page 2","name":"fetch"})"},
        {TurnEnd{kEventPid, kEventSession, kEventUser, {10, 5, 15, 2, 120}, kEventTime},
         R"({"cached_tokens":2,"completion_tokens":5,"prompt_tokens":10,"total_tokens":15})"},
        {TurnEnd{kEventPid, kEventSession, kEventUser, {3, 0, 3, 0, 40}, kEventTime, 1, std::string("interrupted")},
         R"({"cached_tokens":0,"completion_tokens":0,"prompt_tokens":3,"reason":"interrupted","total_tokens":3})"},
        {TurnEnd{kEventPid, kEventSession, kEventUser, {4294967295u, 7, 4294967295u, 1, 9, true}, kEventTime, 2,
                 std::string("a \"cut\"\nend é")},
         R"({"cached_tokens":1,"completion_tokens":7,"estimated":true,"prompt_tokens":4294967295,)"
         R"("reason":"a \"cut\"\nend é","total_tokens":4294967295})"},
        {StateChange{kEventPid, kEventSession, kEventUser, "ready", "running", kEventTime}, R"({"from":"ready","to":"running"})"},
        {events::Error{kEventPid, {}, {}, "boom", kEventTime}, R"({"message":"boom"})"},
        {Spawned{kEventPid, kEventSession, kEventUser, "child", kOtherPid, kEventTime}, R"({"name":"child","parent":"ffffffff"})"},
        {Spawned{kEventPid, kEventSession, kEventUser, "root", {}, kEventTime}, R"({"name":"root","parent":null})"},
        {Terminated{kEventPid, kEventSession, kEventUser, -9, kEventTime}, R"({"exit_code":-9})"},
        {BudgetConsumed{kEventPid, kEventSession, kEventUser, 15, 10, 5, 2, 50, 1000, kEventTime},
         R"({"cached_tokens":2,"completion_tokens":5,"max_total":1000,"prompt_tokens":10,"spent_total":50,"tokens":15})"},
        {BudgetConsumed{kEventPid, kEventSession, kEventUser, 1, 1, 0, 0, 51, {}, kEventTime},
         R"({"cached_tokens":0,"completion_tokens":0,"max_total":null,"prompt_tokens":1,"spent_total":51,"tokens":1})"},
        {BudgetExhausted{kEventPid, kEventSession, kEventUser, BudgetLevel::Group, 100, 100, kEventTime},
         R"({"level":"group","max_total":100,"spent_total":100})"},
        {Cost{kEventPid, kEventSession, kEventUser, 1500, kEventTime}, R"({"monetary_micros":1500})"},
        {RateLimited{kEventPid, kEventSession, kEventUser, 10, 2.5, 20, kEventTime}, R"({"available":2.5,"capacity":20,"requested":10})"},
        {RateLimited{kEventPid, kEventSession, kEventUser, 10, std::numeric_limits<double>::infinity(), 20, kEventTime},
         R"({"available":null,"capacity":20,"requested":10})"},
        {ScheduleBlocked{kEventPid, kEventSession, kEventUser, "busy", kEventTime}, R"({"reason":"busy"})"},
        {SessionCreated{kEventPid, "s1", kEventUser, "tutor", TemplateVars{{"z", "1"}, {"a", "2"}}, kEventTime},
         R"({"template":"tutor","template_vars":{"a":"2","z":"1"}})"},
        {SessionResumed{kEventPid, "s1", kEventUser, "tutor", {}, kEventTime}, R"({"template":"tutor","template_vars":null})"},
        {SessionClosed{kEventPid, "s1", kEventUser, "tutor", {}, kEventTime}, R"({"template":"tutor","template_vars":null})"},
        {SessionExpired{kEventPid, "s1", kEventUser, "tutor", {}, 900, kEventTime},
         R"({"template":"tutor","template_vars":null})"},
        {WorkflowStepStarted{kEventPid, "r1", "a", {}, "agent", 2, kEventTime},
         R"({"attempt":2,"parent_step_id":null,"run_id":"r1","step_id":"a","step_type":"agent"})"},
        {WorkflowStepFinished{kEventPid, "r1", "a", std::string("p"), "agent", "failed", std::string("x"), 1, kEventSession,
                              kEventTime},
         R"({"error":"x","parent_step_id":"p","retries":1,"run_id":"r1","session_id":"s1","status":"failed","step_id":"a","step_type":"agent"})"},
    };
    // The comparison is on the exact text, so key order and spacing count too, not just equal
    // JSON. The event type is printed on failure because the row itself has no name. The length
    // for "héllo" is 6 and not 5: é takes two bytes in UTF-8.
    for (const auto& c : cases) EXPECT_EQ(EventDb::event_payload(c.event), c.payload) << c.event.event_type();
}

// The cut and the stored length use different units: the cut counts characters, the length counts
// bytes of the full content. Two-byte letters make the difference visible, which plain ASCII would
// hide.
TEST(EventPayload, ToolContentKeepsItsFirstThousandCharactersAndWholeLength) {
    std::string content;
    for (int i = 0; i < 1500; ++i) content += "ж";  // two bytes each
    auto payload = Json::parse(
        EventDb::event_payload(events::ToolResult{kEventPid, kEventSession, kEventUser, "t", content, true, {}, {}, kEventTime}));
    // 2000 bytes are 1000 of the two-byte letters. A cut counted in bytes would keep 500 of them
    // and fail here.
    EXPECT_EQ(payload["content"], content.substr(0, 2000));
    // 1500 letters of two bytes give 3000, taken before the cut, so a reader of the payload can
    // tell that content was removed.
    EXPECT_EQ(payload["content_len"], 3000);
}

TEST(EventPayload, AnOversizedPayloadShrinksItsLongestTextsAndStaysValidJson) {
    // Each round adds 4 raw bytes but 5 in JSON, because the line feed is written as a backslash
    // and an n. The raw text has 12000 bytes and its JSON form 15000, so a limit applied to the
    // raw length would come out too long.
    std::string message;
    for (int i = 0; i < 3000; ++i) message += "€\n";  // three bytes, then an escaped line feed
    const std::string text =
        EventDb::event_payload(events::Error{kEventPid, kEventSession, kEventUser, message, kEventTime});
    EXPECT_LE(text.size(), EventDb::kPayloadLimit);
    // Together with the line above, this allows at most 7 unused bytes. The text must be cut close
    // to the limit and not merely made short enough, while leaving room for a whole character or
    // escape that no longer fits.
    EXPECT_GT(text.size(), EventDb::kPayloadLimit - 8);
    auto parsed = Json::parse(text);  // throws when not valid JSON
    const std::string kept = parsed["message"];
    // What is kept must be an exact start of the message, with nothing appended such as an
    // ellipsis.
    EXPECT_EQ(message.compare(0, kept.size(), kept), 0);
    // The kept length must already be a character boundary of the message. A cut after the first
    // or second byte of a € would be moved back by utf8_floor and differ.
    EXPECT_EQ(util::utf8_floor(message, kept.size()), kept.size());

    // Two texts of 3000 bytes compete for the space here, so the shortening has to cope with more
    // than one long field in the same payload.
    WorkflowStepFinished big{kEventPid, "r1", std::string(3000, 's'), {}, "agent", "failed", std::string(3000, 'e'), 0,
                             {}, kEventTime};
    // Parsing throws on broken JSON, so this line also checks that shortening two fields left the
    // structure whole.
    auto both = Json::parse(EventDb::event_payload(big));
    EXPECT_LE(EventDb::event_payload(big).size(), EventDb::kPayloadLimit);
    // Short fields must come through complete. They identify the run and its outcome, and cutting
    // them would gain next to nothing.
    EXPECT_EQ(both["run_id"], "r1");
    EXPECT_EQ(both["status"], "failed");
}

}  // namespace
