/*
 * Evaluates JavaScript expressions against hand-built call contexts and checks what the memory and
 * cron functions return or throw. The memory cases read a message store on disk that apple_history
 * fills. The cron cases share one MemoryCron, so their order matters: the job scheduled first is
 * what the later list and cancel calls find. Both tests end with contexts that lack a service and
 * compare the exact error text.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "corvane/kernel/cron_service.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/script_engine/host.hpp"
#include "script_engine/js_support.hpp"
#include "script_engine/memory_cron.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using testkit::js_eval;
using testkit::js_throws;

using testkit::MemoryCron;

TEST(MemoryGlobals, HistorySearchAndCount) {
    testkit::TempDir dir;
    auto store = testkit::apple_history(dir);
    ASSERT_EQ(store->count("session:s1").value(), 25u);
    ScriptCallContext ctx;
    ctx.message_store = store;
    ctx.session_id = "s1";
    struct Case {
        std::string expression;
        Json expected;
    };
    // Without a usable count memory_history gives 20 rows, and 2.5 is not usable because it is not
    // whole; memory_search gives 10. Counts below 1 become 1. A search for up to 100 gives 25, not
    // 26, since the matching row of session other is left out.
    for (const Case& c : std::vector<Case>{
             {"memory_count()", Json(25)},
             {"memory_history().length", Json(20)},
             {"memory_history(2.5).length", Json(20)},
             {"memory_history(0).length", Json(1)},
             {"memory_history(2).map(function (m) { return m.content; })",
              Json::parse(R"(["apple message 24","apple message 25"])")},
             {"Object.keys(memory_history(1)[0]).join()", Json("content,created_at,id,kind,meta,role,score")},
             {"[memory_history(1)[0].meta, memory_history(2)[0].meta, memory_history(1)[0].kind]",
              Json::parse(R"(["m",null,"message"])")},
             {"memory_search('apple').length", Json(10)},
             {"memory_search('apple', -1).length", Json(1)},
             {"memory_search('apple', 100).length", Json(25)},
         }) {
        auto r = js_eval(c.expression, ctx);
        ASSERT_TRUE(r.ok()) << c.expression << ": " << r.error();
        EXPECT_EQ(*r, c.expected) << c.expression;
    }
    ScriptCallContext no_session;
    no_session.message_store = store;
    ScriptCallContext no_store;
    no_store.session_id = "s1";
    // With neither store nor session id the store error wins, so the store is looked up first.
    for (const std::string call : {"memory_history()", "memory_search('a')", "memory_count()"}) {
        EXPECT_EQ(js_throws(call, no_session), "memory: no session id in this call context") << call;
        EXPECT_EQ(js_throws(call, no_store), "memory: no message store attached to this script call") << call;
        EXPECT_EQ(js_throws(call), "memory: no message store attached to this script call") << call;
    }
}

TEST(CronGlobals, ScheduleCancelAndList) {
    ScriptCallContext ctx;
    ctx.cron_service = std::make_shared<MemoryCron>();
    // The spec asks for source 'config', yet the job is listed as dynamic below: a script cannot
    // choose the source.
    EXPECT_EQ(*js_eval("schedule_cron({name: 'j1', schedule: '0 * * * * *', template: 'tpl', prompt: 'p', source: 'config'})",
                       ctx),
              Json::parse(R"({"name":"j1","ok":true})"));
    auto listed = js_eval("list_cron()", ctx);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["source"], "dynamic");
    EXPECT_EQ((*listed)[0]["template"], "tpl");
    EXPECT_EQ((*listed)[0].dump(), R"({"enabled":true,"last_run":null,"name":"j1","next_run":null,"prompt":"p","schedule":"0 * * * * *","source":"dynamic","template":"tpl"})");
    // j2 is a readable spec that the service refuses, which comes back as a value with ok false.
    // j3 has no prompt, cannot be read as a spec, and throws.
    EXPECT_EQ(*js_eval("schedule_cron({name: 'j2', prompt: 'p'})", ctx),
              Json::parse(R"j({"error":"job has no valid schedule (set schedule, interval_secs, or oneshot_at)","name":"j2","ok":false})j"));
    EXPECT_TRUE(js_throws("schedule_cron({name: 'j3'})", ctx).starts_with("schedule_cron: bad spec: ")) << js_throws("schedule_cron({name: 'j3'})", ctx);
    EXPECT_NE(js_throws("schedule_cron({name: 'j3'})", ctx).find("prompt"), std::string::npos);
    EXPECT_TRUE(js_throws("schedule_cron(5)", ctx).starts_with("schedule_cron: bad spec: "));
    EXPECT_TRUE(js_throws("schedule_cron({})", ctx).starts_with("schedule_cron: bad spec: "));
    // MemoryCron reports whether a job was erased, hence true, then false. The list is empty
    // afterwards because the refused j2 was not stored.
    EXPECT_EQ(*js_eval("[cancel_cron('j1'), cancel_cron('j1')]", ctx), Json::parse("[true,false]"));
    EXPECT_EQ(*js_eval("list_cron()", ctx), Json::array());

    EXPECT_EQ(js_throws("schedule_cron({name: 'x', prompt: 'p'})"),
              "schedule_cron: no cron service attached to this script call");
    // An unreadable spec still gives the service error, so the service is looked up before the
    // argument is read.
    EXPECT_EQ(js_throws("schedule_cron(5)"), "schedule_cron: no cron service attached to this script call");
    EXPECT_EQ(js_throws("cancel_cron('x')"), "cron: no cron service attached to this script call");
    EXPECT_EQ(js_throws("list_cron()"), "cron: no cron service attached to this script call");
}
