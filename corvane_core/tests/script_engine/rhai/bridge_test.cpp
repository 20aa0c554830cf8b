/*
 * Fixes the contract of the Rhai bridge: build_engine compiles a source once, and call_fn runs one
 * named function with JSON arguments and a call context, giving a JSON result or an error text.
 * The tests reuse compiled scripts across calls and threads and check that operation counts,
 * top-level variables and the caller's context do not carry over from one call to another. The
 * last test goes through Script, which compiles from a file and offers the same calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "corvane/log/log.hpp"
#include "corvane/rhai/engine.hpp"
#include "corvane/script_engine/run_io.hpp"
#include "corvane/script_engine/script.hpp"
#include "corvane/script_engine/script_pool.hpp"
#include "script_engine/rhai/bridge_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::script_engine;
namespace rb = corvane::script_engine::rhai;
using testkit::outcome;
using testkit::rhai_call;

namespace {

// The engine's own rendering of a syntax error, for the expected texts.
std::string syntax_error_of(const std::string& source) {
    ::corvane::rhai::Engine bare;
    // Only the parser is needed here, so a bare engine without the bridge's functions gives the
    // same message.
    auto r = bare.compile(source);
    return r.ok() ? "" : r.error().render();
}

std::string call_text(const std::string& source, const std::string& fn, std::vector<Json> args,
                      ScriptCallContext ctx = {}) {
    return outcome(rhai_call(source, fn, std::move(args), std::move(ctx)));
}

// run(n) makes n + 1 nested calls of down, so run(200) is 202 script calls deep, counting run
// itself.
const char* const kRecursion =
    "fn down(n) { if n == 0 { 0 } else { 1 + down(n - 1) } }\n"
    "fn run(n) { down(n) }";

}  // namespace

TEST(RhaiBuildEngine, CompileErrorsAndEmptyScripts) {
    const std::string bad = "fn run( { 1 }";
    auto r = rb::build_engine(bad, "bad.rhai", 0);
    ASSERT_FALSE(r.ok());
    // Without this check, a source that compiled in the bare engine would leave only the prefix to
    // compare with below.
    ASSERT_FALSE(syntax_error_of(bad).empty());
    EXPECT_EQ(r.error(), "script 'bad.rhai' compile error: " + syntax_error_of(bad));

    // An empty source is a valid script; the missing function shows up only when it is called.
    auto empty = rb::build_engine("", "empty.rhai", 0);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->ast.functions().empty());
    EXPECT_FALSE(rb::ast_has_fn(*empty, "run"));
    EXPECT_EQ(outcome(rb::call_fn(*empty, "run", {}, {})),
              "ERR script 'empty.rhai' error in run: Function not found: run");
}

TEST(RhaiBuildEngine, OperationLimitCountsPerCall) {
    // Sums 0 to n - 1: 100 gives 4950 and 20000 gives 199990000. The first call goes over the
    // limit of 1000, so a count that carried over would make the following calls fail at once. A
    // limit of 0 means no limit.
    const std::string source = "fn run(n) { let s = 0; for i in 0..n { s += i; } s }";
    auto limited = rb::build_engine(source, "ops.rhai", 1000);
    ASSERT_TRUE(limited.ok());
    auto over = rb::call_fn(*limited, "run", {Json(5000)}, {});
    ASSERT_FALSE(over.ok());
    EXPECT_TRUE(over.error().starts_with("script 'ops.rhai' error in run: Too many operations")) << over.error();
    // the next call counts from zero again, several times in a row
    for (int i = 0; i < 3; ++i) EXPECT_EQ(outcome(rb::call_fn(*limited, "run", {Json(100)}, {})), "4950");
    auto unlimited = rb::build_engine(source, "ops.rhai", 0);
    EXPECT_EQ(outcome(rb::call_fn(*unlimited, "run", {Json(20000)}, {})), "199990000");
}

TEST(RhaiBuildEngine, CallDepthOnScriptThreads) {
    auto script = rb::build_engine(kRecursion, "deep.rhai", 0);
    ASSERT_TRUE(script.ok());
    // Runs unchanged on both kinds of thread. A failing ASSERT returns from this lambda alone, so
    // the pool task still sets its promise and the test does not hang.
    const auto check = [&] {
        EXPECT_EQ(outcome(rb::call_fn(*script, "run", {Json(200)}, {})), "200");
        auto deep = rb::call_fn(*script, "run", {Json(300)}, {});
        ASSERT_FALSE(deep.ok());
        EXPECT_TRUE(deep.error().starts_with("script 'deep.rhai' error in run: ")) << deep.error();
        EXPECT_NE(deep.error().find("Stack overflow"), std::string::npos) << deep.error();
    };
    // on a thread of the script pool
    {
        ScriptPool pool(1);
        std::promise<void> done;
        pool.post([&] {
            check();
            done.set_value();
        });
        // Waits for the task, which uses the script and the promise by reference, before either
        // goes out of scope.
        done.get_future().get();
    }
    // on the worker of run_io
    auto r = run_io<int>([&]() -> boost::asio::awaitable<Result<int, std::string>> {
        check();
        co_return 0;
    });
    // Shows only that the coroutine finished; failures inside check are recorded by the test
    // framework itself.
    EXPECT_TRUE(r.ok());
}

TEST(RhaiBuildEngine, PrintLogsAndDebugWritesStdout) {
    log::ScopedCapture logs;
    testing::internal::CaptureStdout();
    auto r = rhai_call("fn run() { print(\"hello\"); 1 }");
    // The capture ends before the first EXPECT, so a failure message is not swallowed. The printed
    // text must be empty because print goes to the log at debug level.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome(r), "1");
    EXPECT_EQ(printed, "");
    auto records = logs->find("hello");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Debug);
    EXPECT_EQ(records[0].target, "corvane::script");
    EXPECT_TRUE(records[0].fields.empty());

    testing::internal::CaptureStdout();
    EXPECT_EQ(outcome(rhai_call("fn run() {\n  debug(\"dbg\");\n  2\n}")), "2");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "2:3 | \"dbg\"\n");
}

// When the function takes more parameters than there are arguments, the config is appended once,
// or {} if there is none. With one argument and three parameters that makes two values, so no
// function matches. Three values are the most a call can carry: three arguments and four
// parameters make four after the append and are refused, as are four arguments. With two functions
// of one name, the first in the source decides whether the config is appended.
TEST(RhaiCallFn, CallContract) {
    struct Case {
        const char* source;
        const char* fn;
        std::vector<Json> args;
        std::optional<Json> config;
        const char* expected;
    };
    // 18446744073709551615 does not fit a signed 64-bit integer and becomes a float, while 3 stays
    // an integer and 3.0 a float. NaN and the infinities come back as null, which JSON has no
    // numbers for. A variable shared with a closure is unwrapped when it is the result itself, but
    // refused inside an array.
    const std::vector<Case> cases = {
        {"fn run(a) { a }", "run", {Json{{"x", 1}}}, std::nullopt, R"({"x":1})"},
        {"fn run(a) { }", "run", {Json(1)}, std::nullopt, "null"},
        {"fn run(a, c) { c }", "run", {Json(1)}, Json{{"k", "v"}}, R"({"k":"v"})"},
        {"fn run(a, c) { c }", "run", {Json(1)}, std::nullopt, "{}"},
        {"fn run(a, c) { type_of(c) }", "run", {Json(1)}, Json(5), R"("i64")"},
        // one argument appended, whatever the difference
        {"fn run(a, b, c) { 1 }", "run", {Json(1)}, Json(1),
         "ERR script 'test.rhai' error in run: Function not found: run"},
        {"fn run(a, b, c, d) { 1 }", "run", {Json(1), Json(2), Json(3)}, std::nullopt,
         "ERR script 'test.rhai': run called with too many arguments (4)"},
        {"fn run(a, b, c, d) { 1 }", "run", {Json(1), Json(2), Json(3), Json(4)}, std::nullopt,
         "ERR script 'test.rhai': run called with too many arguments (4)"},
        // the first function of the name decides
        {"fn run(a) { 1 } fn run(a, b) { 2 }", "run", {Json(1)}, Json(9), "1"},
        {"fn run(a, b) { b } fn run(a) { 1 }", "run", {Json(1)}, Json(9), "9"},
        // conversions
        {"fn run(a) { type_of(a) }", "run", {Json::parse("18446744073709551615")}, std::nullopt, R"("f64")"},
        {"fn run(a) { type_of(a) }", "run", {Json::parse("3")}, std::nullopt, R"("i64")"},
        {"fn run(a) { type_of(a) }", "run", {Json::parse("3.0")}, std::nullopt, R"("f64")"},
        {"fn run(a) { type_of(a) }", "run", {Json(nullptr)}, std::nullopt, "\"()\""},
        {"fn run(a) { a.b[1] }", "run", {Json::parse(R"({"b":[1,"two"]})")}, std::nullopt, R"("two")"},
        {"fn run() { 0.0 / 0.0 }", "run", {}, std::nullopt, "null"},
        {"fn run() { [1.0 / 0.0, -1.0 / 0.0] }", "run", {}, std::nullopt, "[null,null]"},
        {"fn run() { 'c' }", "run", {}, std::nullopt, R"("c")"},
        {"fn run() { let x = 1; let f = || x; x }", "run", {}, std::nullopt, "1"},
        {"fn run() { blob(2) }", "run", {}, std::nullopt,
         "ERR script 'test.rhai': run returned a value that is not JSON-compatible: unsupported type 'blob'"},
        {"fn run() { timestamp() }", "run", {}, std::nullopt,
         "ERR script 'test.rhai': run returned a value that is not JSON-compatible: unsupported type 'timestamp'"},
        {"fn run() { Fn(\"run\") }", "run", {}, std::nullopt,
         "ERR script 'test.rhai': run returned a value that is not JSON-compatible: unsupported type 'Fn'"},
        {"fn run() { let x = 1; let f = || x; [x] }", "run", {}, std::nullopt,
         "ERR script 'test.rhai': run returned a value that is not JSON-compatible: unsupported shared value"},
        // the inner failure of the called function is reported, with no wrapper
        {"fn run() { throw \"boom\" }", "run", {}, std::nullopt,
         "ERR script 'test.rhai' error in run: Runtime error: boom (line 1, position 12)"},
        {"fn run() { 1 }", "missing", {}, std::nullopt,
         "ERR script 'test.rhai' error in missing: Function not found: missing"},
    };
    for (const auto& c : cases) {
        // The config travels in the context, not among the arguments; call_fn takes it from there.
        ScriptCallContext ctx;
        ctx.config = c.config;
        EXPECT_EQ(call_text(c.source, c.fn, c.args, ctx), c.expected) << c.source;
    }
}

TEST(RhaiCallFn, ArgumentsTooDeepForTheStack) {
    // Built and handed over without a copy: copying JSON this deep would itself overflow.
    const auto deep = [] {
        Json root = Json::array();
        Json* at = &root;
        for (int i = 0; i < 2'000'000; ++i) {
            at->push_back(Json::array());
            // Moves to the new innermost array. Each array gets just one element, so no later
            // push_back moves an element that the pointer refers to.
            at = &at->back();
        }
        return root;
    };
    // Filled with push_back because a braced list would copy its elements, and the copy would
    // recurse through all two million levels.
    std::vector<Json> args;
    args.push_back(deep());
    EXPECT_EQ(outcome(rhai_call("fn run(a) { 1 }", "run", std::move(args))),
              "ERR cannot convert argument for run: value nested too deeply");
    ScriptCallContext ctx;
    // The same depth in the config gives its own message, so both conversions have the check. The
    // function needs a second parameter here, or the config would not be converted as an argument.
    ctx.config = deep();
    std::vector<Json> one;
    one.push_back(Json(1));
    EXPECT_EQ(outcome(rhai_call("fn run(a, c) { 1 }", "run", std::move(one), std::move(ctx))),
              "ERR cannot convert config for run: value nested too deeply");
}

TEST(RhaiCallFn, TopLevelRunsEveryCallAndItsVariablesStayOutside) {
    log::ScopedCapture logs;
    auto script = rb::build_engine("print(\"top\"); let hidden = 5;\nfn run() { hidden }\nfn ok() { 7 }", "top.rhai", 0);
    ASSERT_TRUE(script.ok());
    EXPECT_EQ(outcome(rb::call_fn(*script, "ok", {}, {})), "7");
    EXPECT_EQ(outcome(rb::call_fn(*script, "ok", {}, {})), "7");
    // Two calls log the line twice: the top level runs again on every call, not once at build
    // time.
    EXPECT_EQ(logs->count("top"), 2u);
    // Functions do not see variables of the top level, even though that code has just run.
    auto r = rb::call_fn(*script, "run", {}, {});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("script 'top.rhai' error in run: Variable not found: hidden")) << r.error();
}

// Private functions count too, and names are case-sensitive. Functions that the host or the engine
// provides, such as http_get and print, are not found even when the script calls them.
TEST(RhaiCallFn, AstHasFnSeesScriptFunctionsOnly) {
    auto script = rb::build_engine("private fn secret() { 1 } fn two(a, b) { 2 } fn run() { http_get(\"x\") }",
                                     "has.rhai", 0);
    ASSERT_TRUE(script.ok());
    EXPECT_TRUE(rb::ast_has_fn(*script, "secret"));
    EXPECT_TRUE(rb::ast_has_fn(*script, "two"));
    EXPECT_TRUE(rb::ast_has_fn(*script, "run"));
    EXPECT_FALSE(rb::ast_has_fn(*script, "http_get"));
    EXPECT_FALSE(rb::ast_has_fn(*script, "Run"));
    EXPECT_FALSE(rb::ast_has_fn(*script, "print"));
}

// Eight threads make 50 calls each on one compiled script. Each thread has its own user id, so a
// context that leaked between calls would put another thread's id in the result.
TEST(RhaiCallFn, ManyThreadsWithTheirOwnTags) {
    auto script = rb::build_engine("let top = 1; fn run(n) { let c = caller(); #{n: n, user: c.user_id} }", "mt.rhai", 0);
    ASSERT_TRUE(script.ok());
    // Threads only count mismatches here; the one check follows after they have been joined.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while earlier threads are still
        // running.
        threads.emplace_back([&, t] {
            for (int k = 0; k < 50; ++k) {
                ScriptCallContext ctx;
                ctx.user_id = "u" + std::to_string(t);
                auto r = rb::call_fn(*script, "run", {Json(k)}, std::move(ctx));
                const Json want{{"n", k}, {"user", "u" + std::to_string(t)}};
                if (!r.ok() || *r != want) ++bad;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

// The tag carries the call context as a host value that scripts can hold but that does not convert
// to JSON. A script returning it would get the unsupported type error, as for a blob.
TEST(RhaiCallFn, CallTagIsAHostValue) {
    rb::CallTag tag{std::make_shared<const ScriptCallContext>()};
    const script::Value v = tag.to_value();
    EXPECT_EQ(v.type_name(), "corvane_core::script_engine::rhai::CallTag");
    auto json = ::corvane::rhai::value_to_json(v);
    ASSERT_FALSE(json.ok());
    EXPECT_EQ(json.error(), "unsupported type 'corvane_core::script_engine::rhai::CallTag'");
    EXPECT_TRUE(rb::json_to_value(Json(nullptr)).is<script::Unit>());
    EXPECT_EQ(*rb::json_to_value(Json(3)).as<std::int64_t>(), 3);
}

TEST(RhaiScriptFront, RhaiFilesCompileAndRun) {
    testkit::TempDir dir;
    // The function takes two parameters and gets one argument, so the context's config is appended
    // here as well.
    auto script = Script::compile(dir.write("tool.rhai", "fn run(args, config) { #{got: args.x, cfg: config} }"), 0);
    ASSERT_TRUE(script.ok()) << script.error();
    EXPECT_FALSE(script->is_javascript());
    EXPECT_TRUE(script->has_fn("run"));
    EXPECT_FALSE(script->has_fn("handler"));
    ScriptCallContext ctx;
    ctx.config = Json{{"k", 1}};
    EXPECT_EQ(outcome(script->call("run", {Json{{"x", "y"}}}, ctx)), R"({"cfg":{"k":1},"got":"y"})");

    // The error names the script by its full path, so the expected text is built from the
    // temporary directory.
    auto bad = Script::compile(dir.write("bad", "fn run( {"), 0);
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().starts_with("script '" + (dir.path() / "bad").string() + "' compile error: ")) << bad.error();
}
