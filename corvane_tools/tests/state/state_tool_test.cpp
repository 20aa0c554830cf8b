// The state tool against the real state store, called through the kernel.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "corvane_tools/state/state_tool.hpp"
#include "support/test_support.hpp"
#include "support/tool_kernel.hpp"

using namespace corvane;
using namespace corvane::tools;
namespace tk = corvane::tools::testkit;

namespace {

// Builds the YAML of one state tool. `extra` is pasted after the key line, so it has to be whole
// lines, each ending in a newline. Tools that leave `key` at its default share the entry "k"
// within a scope, which is how a value written by one tool is read back by another.
std::string tool_file(const std::string& name, const std::string& op, const std::string& scope,
                      const std::string& extra = "", const std::string& key = "k") {
    return "kind: state_tool\nname: " + name + "\ndescription: d\nop: " + op + "\nscope: " + scope + "\nkey: " + key +
           "\n" + extra;
}

// googletest builds a new fixture for each test, so a test starts with its own kernel. `k` must
// stay declared before `ann`, because members are initialized in declaration order and `ann` is a
// session opened on `k`.
struct StateKernel : ::testing::Test {
    tk::ToolKernel k;
    Pid ann = k.session("s-ann", "ann");

    // Loads a tool of `op` in `scope` and returns a caller of it for `pid`.
    std::string add(const std::string& name, const std::string& op, const std::string& scope = "session",
                    const std::string& extra = "", const std::string& key = "k") {
        // EXPECT is used because ASSERT cannot return from a function with a result. A failed load
        // is reported with its error and the test goes on.
        auto loaded = k.load(name + ".yaml", tool_file(name, op, scope, extra, key));
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        return name;
    }
    // Folds success and content into one string, so a single comparison checks both. A null `pid`
    // means the call is made as ann.
    std::string call(const std::string& tool, Json args = Json::object(), const Pid* pid = nullptr) {
        auto r = k.call(pid ? *pid : ann, tool, std::move(args));
        return (r.success ? "" : "FAILED: ") + r.content;
    }
};

}  // namespace

TEST(StateToolConfig, ChecksAndSchemas) {
    // Op and scope are both wrong here, yet the error names the op: it is checked first, and its
    // match is case-sensitive. The next file has a valid op, so the scope error shows.
    auto bad_op = state_tool::parse_config(tool_file("st", "Get", "galaxy"));
    ASSERT_FALSE(bad_op);
    EXPECT_EQ(bad_op.error(),
              "state_tool 'st': unknown op 'Get' (expected one of get, set, delete, keys, push, list, range, sadd, "
              "smembers, srem, scard)");
    auto bad_scope = state_tool::parse_config(tool_file("st", "get", "galaxy"));
    ASSERT_FALSE(bad_scope);
    EXPECT_EQ(bad_scope.error(), "state_tool 'st': unknown scope 'galaxy' (expected user | session | agent)");
    // Parsing has three outcomes: an error, a config, or success without a value. A file with no
    // kind is taken as a state tool, while one of another kind is passed over without an error.
    auto no_kind = state_tool::parse_config("name: st\ndescription: d\nop: get\nscope: user\nkey: k\n");
    ASSERT_TRUE(no_kind && no_kind->has_value());
    auto other = state_tool::parse_config("kind: sql_tool\nname: st\n");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_value());
    auto missing = state_tool::parse_config("kind: state_tool\nname: st\ndescription: d\nop: get\nscope: user\n");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `key`");

    // The generated schema depends on the op, and `key_param` adds an optional text property under
    // the name it gives. In the last row the file's own `parameters` replace the generated schema
    // entirely, even though [1] is not an object.
    struct Case {
        const char* op;
        const char* extra;
        const char* schema;
    } cases[] = {
        {"get", "", R"j({"properties":{},"required":[],"type":"object"})j"},
        {"scard", "key_param: name\n",
         R"j({"properties":{"name":{"description":"Key override (defaults to the configured key)","type":"string"}},"required":[],"type":"object"})j"},
        {"set", "", R"j({"properties":{"value":{"description":"Value to store"}},"required":["value"],"type":"object"})j"},
        {"keys", "",
         R"j({"properties":{"limit":{"description":"Max items to return (overrides the configured default)","type":"integer"},"offset":{"description":"0-based page offset","type":"integer"}},"required":[],"type":"object"})j"},
        {"range", "",
         R"j({"properties":{"from":{"description":"Inclusive start sequence (default 0)","type":"integer"},"to":{"description":"Inclusive end sequence (default: last)","type":"integer"}},"required":[],"type":"object"})j"},
        {"delete", "parameters: [1]\n", "[1]"},
    };
    for (const auto& c : cases) {
        auto config = state_tool::parse_config(tool_file("st", c.op, "user", c.extra));
        ASSERT_TRUE(config && config->has_value()) << c.op;
        EXPECT_EQ(state_tool::definition(**config).parameters->dump(), c.schema) << c.op;
    }

    // Without caller context the tool refuses, whatever its operation.
    state_tool::StateTool tool(**state_tool::parse_config(tool_file("st", "get", "agent")));
    auto r = corvane::testkit::run(tool.execute(Json::object()));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.content, "state_tool 'st' requires caller context (no session/user/agent available)");
}

// The calls build on one another through three keys of ann's session: "k" for the scalar, "log"
// for the list and "tags" for the set. Moving a call changes the sequence numbers, counts and
// sizes expected after it.
TEST_F(StateKernel, ElevenOperations) {
    add("get", "get", "session", "default: {fresh: true}\n");
    add("set", "set");
    add("del", "delete");
    add("keys", "keys");
    add("push", "push", "session", "key_param: list\n");
    add("list", "list", "session", "key_param: list\n");
    add("range", "range", "session", "key_param: list\n");
    // The configured key is "tags", but a call may override it, which later lets sadd be aimed at
    // the scalar under "k".
    add("sadd", "sadd", "session", "key_param: key\n", "tags");
    add("members", "smembers", "session", "", "tags");
    add("srem", "srem", "session", "", "tags");
    add("count", "scard", "session", "", "tags");
    add("push_k", "push");
    add("range_k", "range");

    EXPECT_EQ(call("get"), "{\n  \"fresh\": true\n}");  // nothing stored: the default
    // Storing null is not the same as storing nothing: the following get answers null, not the
    // configured default.
    EXPECT_EQ(call("set", {{"value", nullptr}}), "{\n  \"ok\": true\n}");
    EXPECT_EQ(call("get"), "null");  // a stored null is answered as null
    EXPECT_EQ(call("set", {{"value", {{"b", 1}, {"a", [] { return Json::array({1, "x"}); }()}}}}), "{\n  \"ok\": true\n}");
    EXPECT_EQ(call("get"), "{\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"b\": 1\n}");
    // The check is for the argument's presence, since an explicit null was accepted above.
    EXPECT_EQ(call("set"), "FAILED: state_tool 'set' error: argument 'value' is required");
    EXPECT_EQ(call("push", {{"list", "log"}, {"value", "one"}}), "{\n  \"seq\": 1\n}");
    EXPECT_EQ(call("push", {{"list", "log"}, {"value", "two"}}), "{\n  \"seq\": 2\n}");
    EXPECT_EQ(call("range", {{"list", "log"}}), "[\n  \"one\",\n  \"two\"\n]");
    // Sequences start at 1 and both ends are inclusive, so 2 to 2 is one item. A start beyond the
    // end gives an empty list, not an error.
    EXPECT_EQ(call("range", {{"list", "log"}, {"from", 2}, {"to", 2}}), "[\n  \"two\"\n]");
    EXPECT_EQ(call("range", {{"list", "log"}, {"from", 2}, {"to", 1}}), "[]");
    // 1.0 does not count as an integer, so `to` falls back to the last item; read as 1 it would
    // have cut the answer to "one". A start below the first sequence begins at the first item.
    EXPECT_EQ(call("range", {{"list", "log"}, {"from", -5}, {"to", 1.0}}), "[\n  \"one\",\n  \"two\"\n]");
    EXPECT_EQ(call("list", {{"list", "log"}}), "[\n  \"one\",\n  \"two\"\n]");
    EXPECT_EQ(call("count"), "{\n  \"count\": 0\n}");
    EXPECT_EQ(call("sadd", {{"value", 7}}), "{\n  \"added\": true\n}");
    EXPECT_EQ(call("sadd", {{"value", 7}}), "{\n  \"added\": false\n}");
    // Members are compared with their type: the text "7" is added beside the number 7, while a
    // second 7 was refused. Removing the absent 8 answers false without failing.
    EXPECT_EQ(call("sadd", {{"value", "7"}}), "{\n  \"added\": true\n}");
    EXPECT_EQ(call("srem", {{"value", 8}}), "{\n  \"removed\": false\n}");
    EXPECT_EQ(call("members"), "[\n  7,\n  \"7\"\n]");  // by member hash
    EXPECT_EQ(call("srem", {{"value", "7"}}), "{\n  \"removed\": true\n}");
    EXPECT_EQ(call("count"), "{\n  \"count\": 1\n}");
    // A key holding another kind: the store names both, and nothing changes.
    EXPECT_EQ(call("sadd", {{"key", "k"}, {"value", 1}}),
              "FAILED: state_tool 'sadd' error: key 'k' is a scalar value, not a set value");
    // Rows come ordered by key, and size counts what is held: two pushed items in "log", and one
    // member in "tags" after the text "7" was removed.
    EXPECT_EQ(call("keys"),
              "[\n  {\n    \"key\": \"k\",\n    \"kind\": \"scalar\",\n    \"size\": 1\n  },\n  {\n    \"key\": \"log\",\n"
              "    \"kind\": \"list\",\n    \"size\": 2\n  },\n  {\n    \"key\": \"tags\",\n    \"kind\": \"set\",\n"
              "    \"size\": 1\n  }\n]");
    // Deleting also frees the key from its kind. The push that follows can therefore turn "k" into
    // a list, starting again at sequence 1, and it is then set that is refused.
    EXPECT_EQ(call("del"), "{\n  \"deleted\": true\n}");
    EXPECT_EQ(call("del"), "{\n  \"deleted\": false\n}");
    EXPECT_EQ(call("push_k", {{"value", 1}}), "{\n  \"seq\": 1\n}");  // "k" is a list now
    EXPECT_EQ(call("set", {{"value", 2}}), "FAILED: state_tool 'set' error: key 'k' is a list value, not a scalar value");
    EXPECT_EQ(call("range_k"), "[\n  1\n]");
}

TEST_F(StateKernel, KeysPagesAndFilters) {
    add("set", "set", "session", "key_param: key\n");
    add("push", "push", "session", "", "items");
    add("keys", "keys", "session", "limit: 2\noffset: 1\n");
    add("list", "list", "session", "filter: {path: kind, op: eq, value: fruit}\n", "items");
    add("heavy", "list", "session", "filter: {path: weight, op: gte, value: 2}\n", "items");
    // The unusable filter value does not stop the file from loading; the error appears when the
    // tool is called.
    add("bad_num", "list", "session", "filter: {path: weight, op: gt, value: heavy}\n", "items");
    for (const char* key : {"a", "b", "c", "d"}) call("set", {{"key", key}, {"value", 1}});
    EXPECT_EQ(call("set", {{"key", "  e  "}, {"value", 1}}), "{\n  \"ok\": true\n}");  // trimmed
    call("set", {{"key", "   "}, {"value", 1}});  // blank: the configured key "k"
    call("set", {{"key", 5}, {"value", 1}});      // not a text: "k" again
    // Runs the keys tool and keeps just the key names. These checks come before the first push,
    // because "items" would otherwise be listed between "e" and "k" and shift the pages.
    auto keys_of = [&](Json args) {
        std::vector<std::string> out;
        for (const auto& row : Json::parse(call("keys", std::move(args)))) out.push_back(row["key"].get<std::string>());
        return out;
    };
    using Keys = std::vector<std::string>;
    // The session holds a, b, c, d, e and k. Skipping one and taking two gives b and c.
    EXPECT_EQ(keys_of(Json::object()), (Keys{"b", "c"}));  // configured page
    EXPECT_EQ(keys_of({{"limit", 2.0}}), (Keys{"b", "c"}));  // a fraction is not an integer
    // A negative limit lifts the configured cap of 2, and a negative offset starts at the first
    // key, so all six are returned.
    EXPECT_EQ(keys_of({{"limit", -1}, {"offset", -5}}), (Keys{"a", "b", "c", "d", "e", "k"}));
    EXPECT_EQ(keys_of({{"limit", 1}, {"offset", 4}}), (Keys{"e"}));
    // A limit given as text is ignored; taken as 1 it would have returned b alone.
    EXPECT_EQ(keys_of({{"limit", "1"}}), (Keys{"b", "c"}));

    for (const Json& item : {Json{{"kind", "fruit"}, {"weight", 1}}, Json{{"kind", "veg"}, {"weight", 3}},
                             Json{{"kind", "fruit"}, {"weight", 2.5}}})
        call("push", {{"value", item}});
    // Items keep their push order. The second filter compares as numbers: 1 is below 2 and drops
    // out, while 3 and 2.5 stay.
    EXPECT_EQ(Json::parse(call("list")), Json::parse(R"([{"kind":"fruit","weight":1},{"kind":"fruit","weight":2.5}])"));
    EXPECT_EQ(Json::parse(call("heavy")), Json::parse(R"([{"kind":"veg","weight":3},{"kind":"fruit","weight":2.5}])"));
    EXPECT_EQ(call("bad_num"),
              "FAILED: state_tool 'bad_num' error: numeric filter needs a number value, got: \"heavy\"");
}

TEST_F(StateKernel, ScopesAndTheirErrors) {
    add("mine", "set", "user");
    add("read_mine", "get", "user");
    add("ours", "set", "agent");
    add("read_ours", "get", "agent");
    add("here", "get", "session");
    // Bob differs from ann by user but shares her agent template, anon has a session without a
    // user, and outside has no session at all.
    Pid bob = k.session("s-bob", "bob");
    Pid anon = k.session("s-anon");
    Pid outside = k.bare();
    call("mine", {{"value", "ann's"}});
    call("ours", {{"value", "shared"}});
    EXPECT_EQ(call("read_mine"), "\"ann's\"");
    // Both writes used the key "k", yet bob finds nothing under his user and the shared value
    // under the agent scope. With no default configured, a missing entry answers null.
    EXPECT_EQ(call("read_mine", Json::object(), &bob), "null");
    EXPECT_EQ(call("read_ours", Json::object(), &bob), "\"shared\"");
    EXPECT_EQ(call("read_mine", Json::object(), &anon),
              "FAILED: state_tool 'read_mine' error: no user id — the caller is not in a session with a user");
    EXPECT_EQ(call("here", Json::object(), &outside),
              "FAILED: state_tool 'here' error: no session id — the caller is not in a session");
    EXPECT_EQ(call("read_ours", Json::object(), &outside),
              "FAILED: state_tool 'read_ours' error: no agent template — the caller was not spawned from a template");
    // The stored scopes are the store's text forms.
    EXPECT_TRUE(k.store->get(StateScope{StateScope::Kind::User, "ann"}, "k").value().has_value());
    // Reading the store directly pins the scope ids: the user name for user scope and the template
    // name for agent scope.
    EXPECT_TRUE(k.store->get(StateScope{StateScope::Kind::Agent, k.template_name}, "k").value().has_value());

    // A kernel without a store still loads the tool; the failure comes at the call.
    tk::ToolKernel no_store("helper", false);
    ASSERT_TRUE(no_store.load("g.yaml", tool_file("g", "get", "session")));
    auto r = no_store.call(no_store.session("s1", "u"), "g", Json::object());
    EXPECT_EQ(r.content, "state_tool 'g' error: state store is not configured on this kernel");
}

TEST_F(StateKernel, TimeToLive) {
    // The store's expiry follows its database clock, so this waits for a
    // one-second lifetime to pass rather than moving a clock.
    add("put", "set", "session", "ttl_secs: 1\n");
    // This entry lives under its own key with an hour to live, to show that expiry applies to
    // single entries.
    add("keep", "set", "session", "ttl_secs: 3600\nkey_param: key\n");
    add("get", "get", "session", "default: gone\n");
    add("get_kept", "get", "session", "default: gone\nkey_param: key\n");
    EXPECT_EQ(call("keep", {{"key", "long"}, {"value", "here"}}), "{\n  \"ok\": true\n}");
    EXPECT_EQ(call("get_kept", {{"key", "long"}}), "\"here\"");
    // Taken before the write, so the measured time is never shorter than the entry's age. The
    // first read is checked only if under half a second has passed, which keeps a slow machine
    // from failing the test.
    const auto written = std::chrono::steady_clock::now();
    call("put", {{"value", "soon gone"}});
    const std::string first = call("get");
    if (std::chrono::steady_clock::now() - written < std::chrono::milliseconds(500)) {
        EXPECT_EQ(first, "\"soon gone\"");
    }
    // Bounds the polling, so an entry that never expires fails the check after the loop instead of
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (call("get") != "\"gone\"" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(call("get"), "\"gone\"");
    EXPECT_EQ(call("get_kept", {{"key", "long"}}), "\"here\"");
}
