#include <gtest/gtest.h>

#include "corvane/script_engine/rhai/api.hpp"
#include "corvane/state_store/state_store.hpp"
#include "script_engine/rhai/bridge_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::script_engine;
namespace rb = corvane::script_engine::rhai;
using testkit::rhai_try;

namespace {

struct RhaiState : ::testing::Test {
    testkit::TempDir dir;
    ScriptCallContext ctx(const std::string& db = "state.db") const {
        ScriptCallContext c;
        c.state_store = StateStore::open(dir.file(db)).value();
        c.session_id = "s1";
        c.user_id = "  u1 ";
        c.template_ = "tpl";
        return c;
    }
};

}  // namespace

TEST_F(RhaiState, SameResultsInBothLanguages) {
    testkit::expect_steps_both(
        {
            {"state_get(\"session\", \"k\")", "null"},
            {"state_set(\"session\", \"k\", 1)", "null"},
            {"state_get(\"session\", \"k\")", "1"},
            {"state_set(\"session\", \"n\", \"text\")", "null"},
            {"state_get(\"session\", \"n\")", R"("text")"},
            {"state_push(\"session\", \"l\", \"a\")", "1"},
            {"state_push(\"session\", \"l\", \"b\")", "2"},
            {"state_push(\"session\", \"l\", \"c\")", "3"},
            {"state_range(\"session\", \"l\", 1, 3)", R"(["a","b","c"])"},
            {"state_range(\"session\", \"l\", 2, 2)", R"(["b"])"},
            {"state_range(\"session\", \"l\", 3, 1)", "[]"},
            {"state_get(\"session\", \"l\")", "null"},
            {"state_push(\"session\", \"k\", 1)", R"("ERR:key 'k' is a scalar value, not a list value")"},
            {"state_set(\"session\", \"l\", 1)", R"("ERR:key 'l' is a list value, not a scalar value")"},
            {"state_sadd(\"session\", \"l\", 1)", R"("ERR:key 'l' is a list value, not a set value")"},
            {"state_sadd(\"session\", \"set\", \"x\")", "true"},
            {"state_sadd(\"session\", \"set\", \"x\")", "false"},
            {"state_smembers(\"session\", \"set\")", R"(["x"])"},
            {"state_srem(\"session\", \"set\", \"y\")", "false"},
            {"state_srem(\"session\", \"k\", 1)", "false"},
            {"state_keys(\"session\")",
             R"([{"key":"k","kind":"scalar","size":1},{"key":"l","kind":"list","size":3},)"
             R"({"key":"n","kind":"scalar","size":1},{"key":"set","kind":"set","size":1}])"},
            {"state_keys(\"session\", 1, 1)", R"([{"key":"l","kind":"list","size":3}])"},
            {"state_keys(\"session\", 0, -5)",
             R"([{"key":"k","kind":"scalar","size":1},{"key":"l","kind":"list","size":3},)"
             R"({"key":"n","kind":"scalar","size":1},{"key":"set","kind":"set","size":1}])"},
            {"state_keys(\"session\", 2, 4)", "[]"},
            {"state_smembers(\"session\", \"set\", 1, 1)", "[]"},
            {"state_srem(\"session\", \"set\", \"x\")", "true"},
            {"state_keys(\"session\", 1, 3)", R"([{"key":"set","kind":"set","size":0}])"},
            {"state_delete(\"session\", \"l\")", "true"},
            {"state_delete(\"session\", \"l\")", "false"},
            {"state_push(\"session\", \"l\", \"z\")", "1"},
            {"state_set(\"user\", \"u\", 2)", "null"},
            {"state_keys(\"agent\")", "[]"},
            {"state_get(\"Session\", \"k\")", R"("ERR:unknown scope: Session")"},
            {"state_get(\" session\", \"k\")", R"("ERR:unknown scope:  session")"},
        },
        [&](bool javascript) { return ctx(javascript ? "js.db" : "rhai.db"); });
}

TEST_F(RhaiState, ValuesScopesAndCheckOrder) {
    const auto c = ctx();
    struct Case {
        const char* expression;
        const char* expected;
    };
    for (const Case& k : std::vector<Case>{
             {"state_set(\"session\", \"f\", 1.0)", "null"},
             {"type_of(state_get(\"session\", \"f\"))", R"("f64")"},
             {"state_set(\"session\", \"nan\", 0.0 / 0.0)", "null"},
             {"state_get(\"session\", \"nan\")", "null"},
             {"state_set(\"session\", \"u\", ())", "null"},
             {"type_of(state_get(\"session\", \"u\"))", "\"()\""},
             {"state_set(\"session\", \"f\", [1, blob(1)])", R"("ERR:unsupported type 'blob'")"},
             {"state_set(\"session\", \"f\", Fn(\"run\"))", R"("ERR:unsupported type 'Fn'")"},
             {"state_set(\"session\", \"f\", timestamp())", R"("ERR:unsupported type 'timestamp'")"},
             {"state_get(\"session\", \"f\")", "1.0"},
             {"state_sadd(\"session\", \"m\", 'a')", "true"},
             {"state_sadd(\"session\", \"m\", \"a\")", "false"},
             {"state_sadd(\"session\", \"m\", 1)", "true"},
             {"state_sadd(\"session\", \"m\", 1.0)", "true"},
             {"state_sadd(\"session\", \"m\", #{x: 1, y: 2})", "true"},
             {"state_sadd(\"session\", \"m\", #{y: 2, x: 1})", "false"},
             {"state_get(\"user\", \"missing\")", "null"},
         }) {
        EXPECT_EQ(rhai_try(k.expression, c), k.expected) << k.expression;
    }
    // two sessions of one template: separate session scopes, one agent scope
    auto other = c;
    other.session_id = "s2";
    EXPECT_EQ(rhai_try("state_set(\"session\", \"x\", 1)", c), "null");
    EXPECT_EQ(rhai_try("state_set(\"agent\", \"x\", 7)", c), "null");
    EXPECT_EQ(rhai_try("state_get(\"session\", \"x\")", other), "null");
    EXPECT_EQ(rhai_try("state_get(\"agent\", \"x\")", other), "7");

    // the order of the checks: call context, value conversion, store, scope
    ScriptCallContext no_store;
    no_store.session_id = "s1";
    ScriptCallContext blank = c;
    blank.session_id = " \t";
    ScriptCallContext bare = c;
    bare.session_id.reset();
    bare.user_id.reset();
    bare.template_.reset();
    EXPECT_EQ(rhai_try("state_get(\"bogus\", \"k\")", no_store), R"("ERR:state store not configured on this kernel")");
    EXPECT_EQ(rhai_try("state_set(\"bogus\", \"k\", blob(1))", no_store), R"("ERR:unsupported type 'blob'")");
    EXPECT_EQ(rhai_try("state_get(\"session\", \"k\")", blank), R"("ERR:scope id must not be empty")");
    EXPECT_EQ(rhai_try("state_get(\"session\", \"k\")", bare), R"("ERR:no session id in this call context")");
    EXPECT_EQ(rhai_try("state_get(\"user\", \"k\")", bare), R"("ERR:no user id in this call context")");
    EXPECT_EQ(rhai_try("state_get(\"agent\", \"k\")", bare), R"("ERR:no agent template in this call context")");
}

TEST(RhaiStateNoContext, EveryFunctionNeedsTheCallContext) {
    ::corvane::rhai::Engine engine;
    rb::register_script_api(engine);
    for (const char* call : {"state_get(\"session\", \"k\")", "state_set(\"session\", \"k\", blob(1))",
                             "state_keys(\"bogus\")", "state_srem(\"session\", \"k\", Fn(\"x\"))"}) {
        auto r = engine.eval_text(call);
        ASSERT_FALSE(r.ok()) << call;
        EXPECT_EQ(r.error().catch_value(), script::Value("no call context attached to this script call")) << call;
    }
}
