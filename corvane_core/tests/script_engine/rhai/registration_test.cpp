#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "corvane/rhai/engine.hpp"
#include "corvane/script_engine/rhai/api.hpp"
#include "script_engine/rhai/bridge_support.hpp"

using namespace corvane;
using namespace corvane::script_engine;
namespace rb = corvane::script_engine::rhai;
using testkit::outcome;
using testkit::rhai_eval;

namespace {

std::vector<std::string> api_signatures() {
    ::corvane::rhai::Engine engine;
    const auto before = engine.signatures().size();
    rb::register_script_api(engine);
    auto all = engine.signatures();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

}  // namespace

TEST(RhaiScriptApi, RegistrationTable) {
    const std::vector<std::string> expected = {
        "http_get(_: string) -> Dynamic",
        "http_get(_: string, _: i64) -> Dynamic",
        "http_get(_: string, _: i64, _: map) -> Dynamic",
        "http_post(_: string, _: string) -> Dynamic",
        "http_post(_: string, _: string, _: string) -> Dynamic",
        "http_post(_: string, _: string, _: string, _: i64) -> Dynamic",
        "http_post(_: string, _: string, _: string, _: map) -> Dynamic",
        "http_put(_: string, _: string) -> Dynamic",
        "http_put(_: string, _: string, _: string) -> Dynamic",
        "http_put(_: string, _: string, _: string, _: i64) -> Dynamic",
        "http_put(_: string, _: string, _: string, _: map) -> Dynamic",
        "http_patch(_: string, _: string) -> Dynamic",
        "http_patch(_: string, _: string, _: string) -> Dynamic",
        "http_patch(_: string, _: string, _: string, _: i64) -> Dynamic",
        "http_patch(_: string, _: string, _: string, _: map) -> Dynamic",
        "http_delete(_: string, _: string) -> Dynamic",
        "http_delete(_: string, _: string, _: string) -> Dynamic",
        "http_delete(_: string, _: string, _: string, _: i64) -> Dynamic",
        "http_delete(_: string, _: string, _: string, _: map) -> Dynamic",
        "http(_: string, _: string) -> Dynamic",
        "http(_: string, _: string, _: string) -> Dynamic",
        "http(_: string, _: string, _: string, _: string) -> Dynamic",
        "http(_: string, _: string, _: string, _: string, _: i64) -> Dynamic",
        "http(_: string, _: string, _: string, _: string, _: map) -> Dynamic",
        "now() -> string",
        "sleep_ms(_: i64)",
        "env_var(_: string) -> string",
        "urlencode(_: string) -> string",
        "urldecode(_: string) -> string",
        "url_encode(_: string) -> string",
        "url_decode(_: string) -> string",
        "ord(_: string) -> i64",
        "chr(_: i64) -> string",
        "matches(_: string, _: string) -> bool",
        "replace_re(_: string, _: string, _: string) -> string",
        "join(_: array, _: string) -> string",
        "extract_script_json(_: string, _: string) -> Dynamic",
        "json_get(_: Dynamic, _: string) -> Dynamic",
        "llm(_: string) -> Result<string>",
        "llm(_: string, _: string) -> Result<string>",
        "llm(_: Dynamic) -> Result<string>",
        "llm_json(_: Dynamic) -> Result<Dynamic>",
        "state_get(_: string, _: string) -> Result<Dynamic>",
        "state_set(_: string, _: string, _: Dynamic) -> Result<()>",
        "state_delete(_: string, _: string) -> Result<bool>",
        "state_keys(_: string) -> Result<Dynamic>",
        "state_keys(_: string, _: i64, _: i64) -> Result<Dynamic>",
        "state_push(_: string, _: string, _: Dynamic) -> Result<i64>",
        "state_range(_: string, _: string, _: i64, _: i64) -> Result<Dynamic>",
        "state_sadd(_: string, _: string, _: Dynamic) -> Result<bool>",
        "state_smembers(_: string, _: string) -> Result<Dynamic>",
        "state_smembers(_: string, _: string, _: i64, _: i64) -> Result<Dynamic>",
        "state_srem(_: string, _: string, _: Dynamic) -> Result<bool>",
        "db_query(_: string, _: string) -> Result<Dynamic>",
        "db_query(_: string, _: string, _: i64) -> Result<Dynamic>",
        "db_execute(_: string, _: string) -> Result<i64>",
        "db_schema(_: string) -> Result<string>",
        "db_schema(_: string, _: string) -> Result<string>",
        "shell(_: string) -> Dynamic",
        "shell(_: string, _: i64) -> Dynamic",
        "exec(_: string, _: array) -> Dynamic",
        "exec(_: string, _: array, _: i64) -> Dynamic",
        "fs_read(_: string) -> Result<string>",
        "fs_write(_: string, _: string) -> Result<()>",
        "fs_list(_: string) -> Result<Dynamic>",
        "fs_read_bytes(_: string) -> Result<string>",
        "fs_write_bytes(_: string, _: string) -> Result<()>",
        "caller() -> Result<Dynamic>",
        "list_tools() -> Result<Dynamic>",
        "get_tool_result(_: string) -> Result<Dynamic>",
        "get_tool_result(_: string, _: i64) -> Result<Dynamic>",
        "run_subagent(_: Dynamic) -> Result<Dynamic>",
        "base64_encode(_: string) -> string",
        "base64_decode(_: string) -> Result<string>",
        "memory_history() -> Result<Dynamic>",
        "memory_history(_: i64) -> Result<Dynamic>",
        "memory_search(_: string) -> Result<Dynamic>",
        "memory_search(_: string, _: i64) -> Result<Dynamic>",
        "memory_count() -> Result<i64>",
        "call_tool(_: string, _: Dynamic) -> Result<Dynamic>",
        "schedule_cron(_: Dynamic) -> Result<Dynamic>",
        "cancel_cron(_: string) -> Result<bool>",
        "list_cron() -> Result<Dynamic>",
    };
    const auto sigs = api_signatures();
    EXPECT_EQ(sigs, expected);
    ASSERT_EQ(sigs.size(), 83u);
    std::set<std::string> names;
    std::size_t fallible = 0;
    std::size_t without_result = 0;
    for (const auto& s : sigs) {
        names.insert(s.substr(0, s.find('(')));
        if (s.find("-> Result<") != std::string::npos) ++fallible;
        if (s.find(" -> ") == std::string::npos) ++without_result;
    }
    EXPECT_EQ(names.size(), 54u);
    EXPECT_EQ(fallible, 40u);
    EXPECT_EQ(without_result, 1u);  // sleep_ms
}

// The 36 entries that receive the context, each called with arguments of its
// kinds in a call without a context.
TEST(RhaiScriptApi, ContextEntriesFailWithoutACallContext) {
    const std::vector<std::string> calls = {
        "llm(\"u\")", "llm(\"s\", \"u\")", "llm(#{user: \"u\"})", "llm_json(#{user: \"u\"})",
        "state_get(\"session\", \"k\")", "state_set(\"session\", \"k\", 1)", "state_delete(\"session\", \"k\")",
        "state_keys(\"session\")", "state_keys(\"session\", 1, 0)", "state_push(\"session\", \"k\", 1)",
        "state_range(\"session\", \"k\", 1, 2)", "state_sadd(\"session\", \"k\", 1)",
        "state_smembers(\"session\", \"k\")", "state_smembers(\"session\", \"k\", 1, 0)",
        "state_srem(\"session\", \"k\", 1)", "db_query(\":memory:\", \"select 1\")",
        "db_query(\":memory:\", \"select 1\", 1)", "db_execute(\":memory:\", \"select 1\")",
        "db_schema(\":memory:\")", "db_schema(\":memory:\", \"t\")", "fs_write(\"a\", \"b\")",
        "fs_write_bytes(\"a\", \"YQ==\")", "caller()", "list_tools()", "get_tool_result(\"t\")",
        "get_tool_result(\"t\", 1)", "run_subagent(#{task: \"t\"})", "memory_history()", "memory_history(1)",
        "memory_search(\"q\")", "memory_search(\"q\", 1)", "memory_count()", "call_tool(\"t\", #{})",
        "schedule_cron(#{})", "cancel_cron(\"j\")", "list_cron()",
    };
    EXPECT_EQ(calls.size(), 36u);
    for (const auto& call : calls) {
        // without a tag at all: the engine's own call, outside the bridge
        ::corvane::rhai::Engine engine;
        rb::register_script_api(engine);
        auto ast = engine.compile("fn run() { " + call + " }");
        ASSERT_TRUE(ast.ok()) << call;
        auto r = engine.call_fn(*ast, "run", {});
        ASSERT_FALSE(r.ok()) << call;
        EXPECT_EQ(r.error().unwrap_outer_fn_wrapper().catch_value(),
                  script::Value("no call context attached to this script call"))
            << call;
    }
}

TEST(RhaiScriptApi, OverloadsThatDoNotExist) {
    for (const char* call : {"http_delete(\"u\")", "http_get(\"u\", #{})", "http_get(\"u\", 1.5)", "caller(1)",
                             "state_keys(\"session\", 1.5, 0)", "state_get(\"session\", 1)", "llm(1, 2)",
                             "shell(\"true\", 1.0)"}) {
        auto r = rhai_eval(call);
        ASSERT_FALSE(r.ok()) << call;
        EXPECT_NE(r.error().find("Function not found: "), std::string::npos) << r.error();
        EXPECT_NE(r.error().find("\n  hint: did you mean `"), std::string::npos) << r.error();
    }
}

TEST(RhaiScriptApi, SharedBodiesAndCallForms) {
    struct Case {
        const char* expression;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"[urlencode(\"a b/é\"), url_encode(\"a b/é\")]", R"(["a%20b%2F%C3%A9","a%20b%2F%C3%A9"])"},
             {"[urldecode(\"%41+%zz\"), url_decode(\"%41+%zz\")]", R"(["A+%zz","A+%zz"])"},
             {"let a = [1, \"a\", true, ()]; [join(a, \"-\"), a.join(\"-\"), a]", R"(["1-a-true-","1-a-true-",[1,"a",true,null]])"},
             {"const A = [1, 2]; A.join(\",\")", R"("1,2")"},
             {"sleep_ms(0)", "null"},
             {"llm(42)",
              "ERR script 'test.rhai' error in run: Runtime error: llm: options must be a map #{ user, system?, "
              "max_tokens?, temperature?, output_schema? } (line 1, position 12)"},
         }) {
        EXPECT_EQ(outcome(rhai_eval(c.expression)), c.expected) << c.expression;
    }
    // API functions are global: callable from a script's own functions
    EXPECT_EQ(outcome(testkit::rhai_call("fn helper() { base64_encode(\"hi\") } fn run() { helper() }")), R"("aGk=")");
    // now runs at call time, not at compile time
    auto script = rb::build_engine("fn run() { now() }", "now.rhai", 0);
    ASSERT_TRUE(script.ok());
    auto first = rb::call_fn(*script, "run", {}, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto second = rb::call_fn(*script, "run", {}, {});
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(*first, *second);
}
