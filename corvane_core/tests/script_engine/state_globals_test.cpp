/*
 * Runs JavaScript text that calls the state_* globals against a store in a temporary directory and
 * compares the returned JSON or the thrown message. The fixture's eval builds a new context for
 * each expression but hands over the same store, so what one expression writes the next ones read,
 * and the statements of a test depend on their order. The error cases swap in contexts without
 * ids, with a blank id or without a store. Scope parsing is also tested directly in C++.
 */
#include <gtest/gtest.h>

#include "corvane/script_engine/host.hpp"
#include "corvane/state_store/state_store.hpp"
#include "script_engine/js_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using testkit::js_call;
using testkit::js_eval;
using testkit::js_throws;

namespace {

struct StateGlobals : ::testing::Test {
    testkit::TempDir dir;
    // Opened inside dir, so dir has to be declared first: members are built in this order and
    // released in reverse.
    std::shared_ptr<StateStore> store = StateStore::open(dir.file("state.db")).value();
    ScriptCallContext ctx() const {
        ScriptCallContext c;
        c.state_store = store;
        c.session_id = "s1";
        // The blanks matter: a later check looks the list up under plain u1.
        c.user_id = "  u1 ";
        c.template_ = "tpl";
        return c;
    }
    // A failed expression is recorded and yields null, so the test runs on; a comparison with null
    // may then pass, but the test has already failed.
    Json eval(const std::string& expression) {
        auto r = js_eval(expression, ctx());
        EXPECT_TRUE(r.ok()) << expression << ": " << (r.ok() ? "" : r.error());
        return r.ok() ? *r : Json();
    }
};

}  // namespace

TEST(StateScopeParse, IdFirstThenKind) {
    struct Case {
        std::string kind, id, result;
    };
    // With both parts bad the id is reported, as for the bogus kind with a blank id. Kinds are
    // case-sensitive, and blanks around an id are dropped before the key is built.
    for (const Case& c : std::vector<Case>{{"session", " s ", "session:s"},
                                           {"user", "u", "user:u"},
                                           {"agent", "a", "agent:a"},
                                           {"Session", "s", "unknown scope kind: Session"},
                                           {"bogus", " \t", "scope id must not be empty"},
                                           {"user", "", "scope id must not be empty"}}) {
        auto r = StateScope::parse(c.kind, c.id);
        EXPECT_EQ(r.ok() ? r->key() : r.error(), c.result) << c.kind << "/" << c.id;
    }
}

TEST_F(StateGlobals, ScalarsListsSetsAndKeys) {
    EXPECT_EQ(eval("state_set('session', 'obj', {b: [1, 2], a: 'x'})"), Json(nullptr));
    EXPECT_EQ(eval("state_get('session', 'obj')"), Json::parse(R"({"a":"x","b":[1,2]})"));
    EXPECT_EQ(*store->get(*StateScope::parse("session", "s1"), "obj").value(), Json::parse(R"({"a":"x","b":[1,2]})"));
    EXPECT_EQ(eval("state_get('session', 'never')"), Json(nullptr));
    EXPECT_EQ(eval("[state_push('user', 'l', 'a'), state_push('user', 'l', 'b'), state_push('user', 'l', {c: 3})]"),
              Json::parse("[1,2,3]"));
    EXPECT_TRUE(store->list_len(*StateScope::parse("user", "u1"), "l").ok());  // the id was trimmed
    // Positions count from 1 and both ends are included. Fractions are cut, not rounded: 1.9 to
    // 2.2 reads 1 to 2 and gives a and b, where rounding would give b alone.
    EXPECT_EQ(eval("state_range('user', 'l', 2, 3)"), Json::parse(R"(["b",{"c":3}])"));
    EXPECT_EQ(eval("state_range('user', 'l', 3, 2)"), Json::array());
    EXPECT_EQ(eval("state_range('user', 'l', 1.9, 2.2)"), Json::parse(R"(["a","b"])"));
    EXPECT_EQ(eval("[state_sadd('agent', 's', 'm'), state_sadd('agent', 's', 'm'), state_sadd('agent', 's', undefined)]"),
              Json::parse("[true,false,true]"));
    EXPECT_EQ(eval("state_smembers('agent', 's').length"), Json(2));
    EXPECT_EQ(eval("state_smembers('agent', 's', 1).length"), Json(1));
    EXPECT_EQ(eval("state_smembers('agent', 's', 1, 5).length"), Json(0));
    EXPECT_EQ(eval("[state_srem('agent', 's', 'm'), state_srem('agent', 's', 'm')]"), Json::parse("[true,false]"));
    // Two-digit names keep text order equal to number order. With obj, which sorts after k11, the
    // scope holds 13 keys: a limit of 2.5 cuts nothing, offset -5 starts at the first key, and
    // offset 12 reaches obj alone.
    for (int i = 0; i < 12; ++i) eval("state_set('session', 'k" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "', 1)");
    EXPECT_EQ(eval("state_keys('session').length"), Json(13));
    EXPECT_EQ(eval("state_keys('session', 2.5).length"), Json(13));
    EXPECT_EQ(eval("state_keys('session', 10, -5).map(function (e) { return e.key; })"),
              Json::parse(R"(["k00","k01","k02","k03","k04","k05","k06","k07","k08","k09"])"));
    EXPECT_EQ(eval("state_keys('session', 1, 12)"), Json::parse(R"([{"key":"obj","kind":"scalar","size":1}])"));
    EXPECT_EQ(eval("[state_delete('session', 'obj'), state_delete('session', 'obj')]"), Json::parse("[true,false]"));
    // The sequence number arrives as an integer value while it fits.
    EXPECT_EQ(eval("typeof state_push('user', 'n', 1)"), Json("number"));
}

TEST_F(StateGlobals, ScopeAndServiceErrors) {
    ScriptCallContext no_ids;
    no_ids.state_store = store;
    struct Case {
        std::string statement;
        std::string message;
        // False selects no_ids, which still has the store, so it is the missing id that fails.
        bool with_store_and_ids;
    };
    for (const Case& c : std::vector<Case>{
             {"state_get('users', 'k')", "unknown scope: users", true},
             {"state_get('Session', 'k')", "unknown scope: Session", true},
             {"state_get('user', 'k')", "no user id in this call context", false},
             {"state_get('agent', 'k')", "no agent template in this call context", false},
             {"state_get('session', 'k')", "no session id in this call context", false},
             {"state_range('session', 'k', 'a', 2)", "Error converting from js 'string' into type 'i64'", true},
             {"state_set('session', 'k')", "Error calling function with 2 argument(s) while 3 where expected", true},
             {"state_get('session')", "Error calling function with 1 argument(s) while 2 where expected", true},
             {"state_set('session', 'k', 10n)", "Error: bigint are forbidden in JSON.stringify", true},
         }) {
        const std::string got = js_throws(c.statement, c.with_store_and_ids ? ctx() : no_ids);
        EXPECT_TRUE(got.starts_with(c.message)) << c.statement << ": " << got;
    }
    // Without a store even a bogus scope gets this message: the store is checked before the scope
    // name.
    EXPECT_EQ(js_throws("state_get('bogus', 'k')"), "state store not configured on this kernel");
    ScriptCallContext blank = ctx();
    // A blank id counts as present, so it passes the missing-id check and fails only once trimmed.
    blank.session_id = "   ";
    EXPECT_EQ(js_throws("state_get('session', 'k')", blank), "scope id must not be empty");
}
