// A scripted run of events through the kernel's listeners: the JSONL log
// and the event database, registered in that order as start-up does.
#include <gtest/gtest.h>

#include <fstream>

#include "corvane/jsonl_logger/jsonl_logger.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session_history.hpp"
#include "event_db/event_db_test_support.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::events;
using testkit::at;
using testkit::kEventPid;

namespace {

// Binary mode keeps line ends as written, which the exact comparison needs. A file that cannot be
// opened gives an empty string, so a missing log shows up as a mismatch and not as an error here.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds nothing to the shared fixture but a suite name of its own. The directory, the open database
// and the helpers rows, count and history come from the base class.
class ListenerPipeline : public testkit::EventDbTest {};

TEST_F(ListenerPipeline, ScriptedSessionGivesExactLogLinesRowsAndRollUp) {
    const OptText s = std::string("s1");
    const OptText u = std::string("u1");
    // The 13 events differ on purpose in what each store keeps. The second budget event has a
    // lower total and no limit, the error has no session, and the workflow step names its session
    // just as a field of its own. The times have zero, one and five decimals to exercise both
    // timestamp formats.
    const std::vector<KernelEvent> script = {
        SessionCreated{kEventPid, "s1", u, "tutor", TemplateVars{{"city", "Paris"}}, at(0)},
        TurnStart{kEventPid, s, u, 1, at(1.5)},
        Token{{"Hel", false}, kEventPid, s, u, at(1.6)},
        events::ToolCall{kEventPid, s, u, {"c1", "fetch", "{\"u\":1}"}, at(2.00025)},
        events::ToolResult{kEventPid, s, u, "fetch", "ok", false, std::string("slow"), {}, at(3)},
        Token{{"lo", true}, kEventPid, s, u, at(3.5)},
        TurnEnd{kEventPid, s, u, {10, 5, 15, 2, 120}, at(4)},
        Cost{kEventPid, s, u, 1500, at(4)},
        BudgetConsumed{kEventPid, s, u, 15, 10, 5, 2, 50, 1000, at(4)},
        BudgetConsumed{kEventPid, s, u, 3, 3, 0, 0, 30, {}, at(5)},
        events::Error{kEventPid, {}, {}, "boom", at(6)},
        SessionClosed{kEventPid, "s1", u, "tutor", {}, at(10)},
        WorkflowStepFinished{kEventPid, "r1", "a", {}, "agent", "done", {}, 0, s, at(11)},
    };

    auto kernel = std::make_shared<Kernel>();
    auto jsonl = std::make_shared<JsonlLogger>(dir_.path());
    testkit::run(kernel->add_listener(jsonl));
    testkit::run(kernel->add_listener(db_));
    // Each emit is run to its end before the next one starts, so line order in the log and row ids
    // in the table follow the script.
    for (const auto& e : script) testkit::run(kernel->emit_event(e));
    // Both stores are read after this call. Keep the reads below it, because a listener may still
    // hold events that have not reached its file or table.
    testkit::run(kernel->sync_stores());

    // The log writes the full pid, while the database rows further down hold just its first eight
    // characters, 0a1b2c3d.
    const std::string P = R"("pid":"0a1b2c3d-0000-4000-8000-00000000abcd")";
    const std::string S = R"("session_id":"s1","user_id":"u1")";
    // All 13 events appear, tokens included, in one file for the pid. Keys keep a fixed order per
    // event type and are not sorted as in the database payload. Fractions of a second have no,
    // three or six digits as needed: 30Z, 31.500Z, 32.000250Z. final_answer is written just when
    // true, whereas a missing session is written as null.
    EXPECT_EQ(read_file(jsonl->file_for(kEventPid)),
              R"({"type":"session_created",)" + P + "," + S +
                  R"(,"template":"tutor","template_vars":{"city":"Paris"},"timestamp":"2026-12-17T10:20:30Z"})" "\n"
              R"({"type":"turn_start",)" + P + "," + S + R"(,"round":1,"timestamp":"2026-12-17T10:20:31.500Z"})" "\n"
              R"({"type":"token",)" + P + "," + S + R"(,"token":"Hel","timestamp":"2026-12-17T10:20:31.600Z"})" "\n"
              R"({"type":"tool_call",)" + P + "," + S +
                  R"(,"request":{"id":"c1","name":"fetch","arguments":"{\"u\":1}"},"timestamp":"2026-12-17T10:20:32.000250Z"})" "\n"
              R"({"type":"tool_result",)" + P + "," + S +
                  R"(,"name":"fetch","content":"ok","success":false,"warning":"slow","timestamp":"2026-12-17T10:20:33Z"})" "\n"
              R"({"type":"token",)" + P + "," + S +
                  R"(,"token":"lo","final_answer":true,"timestamp":"2026-12-17T10:20:33.500Z"})" "\n"
              R"({"type":"turn_end",)" + P + "," + S +
                  R"(,"stats":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":15,"cached_tokens":2,"duration_ms":120},"timestamp":"2026-12-17T10:20:34Z"})" "\n"
              R"({"type":"cost",)" + P + "," + S + R"(,"monetary_micros":1500,"timestamp":"2026-12-17T10:20:34Z"})" "\n"
              R"({"type":"budget_consumed",)" + P + "," + S +
                  R"(,"tokens":15,"prompt_tokens":10,"completion_tokens":5,"cached_tokens":2,"spent_total":50,"max_total":1000,"timestamp":"2026-12-17T10:20:34Z"})" "\n"
              R"({"type":"budget_consumed",)" + P + "," + S +
                  R"(,"tokens":3,"prompt_tokens":3,"completion_tokens":0,"cached_tokens":0,"spent_total":30,"max_total":null,"timestamp":"2026-12-17T10:20:35Z"})" "\n"
              R"({"type":"error",)" + P +
                  R"(,"session_id":null,"user_id":null,"message":"boom","timestamp":"2026-12-17T10:20:36Z"})" "\n"
              R"({"type":"session_closed",)" + P + "," + S +
                  R"(,"template":"tutor","template_vars":null,"timestamp":"2026-12-17T10:20:40Z"})" "\n"
              R"({"type":"workflow_step_finished",)" + P +
                  R"(,"run_id":"r1","step_id":"a","parent_step_id":null,"step_type":"agent","status":"done","error":null,"retries":0,"session_id":"s1","timestamp":"2026-12-17T10:20:41Z"})" "\n");

    // The table has 11 rows for 13 events: the two tokens are not stored and use up no id, so the
    // ids run from 1 to 11 without a gap. The workflow step has null in the session_id column
    // although its payload names s1, which also keeps it out of the roll-up.
    EXPECT_EQ(
        rows("SELECT id, CAST(timestamp AS VARCHAR), session_id, user_id, pid, event_type, payload FROM events "
             "ORDER BY id"),
        R"([[1,"2026-12-17 10:20:30","s1","u1","0a1b2c3d","session_created","{\"template\":\"tutor\",\"template_vars\":{\"city\":\"Paris\"}}"],)"
        R"([2,"2026-12-17 10:20:31.5","s1","u1","0a1b2c3d","turn_start","{\"round\":1}"],)"
        R"([3,"2026-12-17 10:20:32.00025","s1","u1","0a1b2c3d","tool_call","{\"request\":{\"arguments\":\"{\\\"u\\\":1}\",\"id\":\"c1\",\"name\":\"fetch\"}}"],)"
        R"([4,"2026-12-17 10:20:33","s1","u1","0a1b2c3d","tool_result","{\"content\":\"ok\",\"content_len\":2,\"name\":\"fetch\",\"success\":false,\"warning\":\"slow\"}"],)"
        R"([5,"2026-12-17 10:20:34","s1","u1","0a1b2c3d","turn_end","{\"cached_tokens\":2,\"completion_tokens\":5,\"prompt_tokens\":10,\"total_tokens\":15}"],)"
        R"([6,"2026-12-17 10:20:34","s1","u1","0a1b2c3d","cost","{\"monetary_micros\":1500}"],)"
        R"([7,"2026-12-17 10:20:34","s1","u1","0a1b2c3d","budget_consumed","{\"cached_tokens\":2,\"completion_tokens\":5,\"max_total\":1000,\"prompt_tokens\":10,\"spent_total\":50,\"tokens\":15}"],)"
        R"([8,"2026-12-17 10:20:35","s1","u1","0a1b2c3d","budget_consumed","{\"cached_tokens\":0,\"completion_tokens\":0,\"max_total\":null,\"prompt_tokens\":3,\"spent_total\":30,\"tokens\":3}"],)"
        R"([9,"2026-12-17 10:20:36",null,null,"0a1b2c3d","error","{\"message\":\"boom\"}"],)"
        R"([10,"2026-12-17 10:20:40","s1","u1","0a1b2c3d","session_closed","{\"template\":\"tutor\",\"template_vars\":null}"],)"
        R"([11,"2026-12-17 10:20:41",null,null,"0a1b2c3d","workflow_step_finished","{\"error\":null,\"parent_step_id\":null,\"retries\":0,\"run_id\":\"r1\",\"session_id\":\"s1\",\"status\":\"done\",\"step_id\":\"a\",\"step_type\":\"agent\"}"]])");

    EXPECT_EQ(count("SELECT COUNT(*) FROM session_history"), 1);
    // The last event time is 10:20:40, from the close, and not 10:20:41 from the workflow step.
    // The error had no session, so errors stays 0. Token counts come from the turn's end alone:
    // adding the budget events would give 23 prompt tokens and not 10. The spent total stays at
    // the higher 50, and the limit of 1000 survives the later event without one.
    EXPECT_EQ(history("s1"),
              R"([["0a1b2c3d","u1","tutor","2026-12-17 10:20:30","2026-12-17 10:20:40","session_closed",)"
              R"(1,1,0,1,1,10,5,50,1000,1500]])");

    // The kernel's page of session history reads the same row through the event database.
    auto page = session_history_page(db_.get(), std::nullopt, 10, 0);
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_FALSE(page.has_more);
    EXPECT_EQ(page.rows[0].session_id, "s1");
    EXPECT_EQ(page.rows[0].template_name, "tutor");
}

}  // namespace
