#include <gtest/gtest.h>

#include "corvane/message_store/message_store.hpp"
#include "script_engine/memory_cron.hpp"
#include "script_engine/rhai/bridge_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using testkit::rhai_try;

TEST(RhaiMemory, HistorySearchAndCount) {
    testkit::TempDir dir;
    auto store = testkit::apple_history(dir);
    ASSERT_EQ(store->count("session:s1").value(), 25u);
    ScriptCallContext ctx;
    ctx.message_store = store;
    ctx.session_id = "s1";
    struct Case {
        const char* expression;
        const char* expected;
    };
    // the same answers in both languages
    for (const Case& c : std::vector<Case>{
             {"memory_count()", "25"},
             {"memory_history().length", "20"},
             {"memory_history(2).map(m => m.content)", R"(["apple message 24","apple message 25"])"},
             {"memory_history(0).map(m => m.content)", R"(["apple message 25"])"},
             {"memory_history(-3).length", "1"},
             {"memory_search(\"apple\").length", "10"},
             {"memory_search(\"apple\", 2).length", "2"},
         }) {
        std::string rhai = c.expression;
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {".length", ".len()"}, {".map(m => m.content)", ".map(|m| m.content)"}}) {
            if (auto at = rhai.find(from); at != std::string::npos) rhai.replace(at, from.size(), to);
        }
        EXPECT_EQ(rhai_try(rhai, ctx), c.expected) << rhai;
        EXPECT_EQ(testkit::js_try(c.expression, ctx), c.expected) << c.expression;
    }
    EXPECT_EQ(testkit::outcome(testkit::rhai_call(
                  "fn run() { let m = memory_history(1)[0]; [m.role, m.kind, m.meta, m.score, type_of(m.id)] }", "run",
                  {}, ctx)),
              R"(["user","message","m",0.0,"i64"])");
    EXPECT_EQ(rhai_try("type_of(memory_history(2)[0].meta)", ctx), "\"()\"");

    ScriptCallContext empty_session = ctx;
    empty_session.session_id = "nobody";
    EXPECT_EQ(rhai_try("[memory_count(), memory_history(), memory_search(\"apple\")]", empty_session), "[0,[],[]]");
    ScriptCallContext no_session = ctx;
    no_session.session_id.reset();
    ScriptCallContext nothing;
    for (const char* call : {"memory_history()", "memory_history(1)", "memory_search(\"q\")", "memory_search(\"q\", 1)",
                             "memory_count()"}) {
        EXPECT_EQ(rhai_try(call, no_session), R"("ERR:memory: no session id in this call context")") << call;
        EXPECT_EQ(rhai_try(call, nothing), R"("ERR:memory: no message store attached to this script call")") << call;
    }
}

TEST(RhaiCron, ScheduleCancelAndList) {
    ScriptCallContext ctx;
    ctx.cron_service = std::make_shared<testkit::MemoryCron>();
    struct Case {
        const char* expression;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"list_cron()", "[]"},
             {"schedule_cron(#{name: \"j\", template: \"t\", prompt: \"p\", interval_secs: 60, source: \"config\"})",
              R"({"name":"j","ok":true})"},
             {"list_cron().map(|j| [j.name, j.source, j.prompt])", R"([["j","dynamic","p"]])"},
             {"schedule_cron(#{name: \"j\", template: \"t\", prompt: \"second\", interval_secs: 30})", R"({"name":"j","ok":true})"},
             {"list_cron().map(|j| [j.name, j.prompt])", R"([["j","second"]])"},
             {"schedule_cron(#{name: \"n\", template: \"t\", prompt: \"p\"})",
              R"x({"error":"job has no valid schedule (set schedule, interval_secs, or oneshot_at)","name":"n","ok":false})x"},
             {"cancel_cron(\"J\")", "false"},
             {"cancel_cron(\"j\")", "true"},
             {"cancel_cron(\"j\")", "false"},
         }) {
        EXPECT_EQ(rhai_try(c.expression, ctx), c.expected) << c.expression;
    }
    for (const char* bad : {"schedule_cron(\"text\")", "schedule_cron([1])", "schedule_cron(#{name: 5})"})
        EXPECT_TRUE(rhai_try(bad, ctx).starts_with(R"("ERR:schedule_cron: bad spec: )")) << rhai_try(bad, ctx);
    // without a cron service: one text for all three, before the job description is read
    for (const char* call : {"schedule_cron(\"text\")", "cancel_cron(\"j\")", "list_cron()"}) {
        EXPECT_EQ(rhai_try(call, ScriptCallContext{}), R"("ERR:cron: no cron service attached to this script call")")
            << call;
    }
}
