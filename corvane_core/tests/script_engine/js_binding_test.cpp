/*
 * Checks the script front and the JavaScript binding behind it: choosing an engine by file
 * extension, compiling, calling functions, converting values both ways, and the wording of errors.
 * Script::compile reads a file and runs its top level, after which has_fn and call work on the
 * compiled script. The js_call helper does the same for source text under the name test.js, and
 * js_eval does it for a single expression. The last tests run scripts on threads with known stacks
 * and on the script pool.
 */
#include <gtest/gtest.h>

#include <thread>

#include "corvane/log/log.hpp"
#include "corvane/platform/thread.hpp"
#include "corvane/script_engine/script_pool.hpp"
#include "support/test_support.hpp"
#include "corvane/script_engine/script.hpp"
#include "script_engine/js_support.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using testkit::js_call;
using testkit::js_eval;
using testkit::js_throws;

TEST(ScriptFront, EngineChoiceFollowsTheExtensionExactly) {
    testkit::TempDir dir;
    // The same text is used for all files, so the extension alone decides the outcome.
    const std::string js_source = "function run(a) { return 1; }";
    struct Case {
        std::string file;
        bool javascript;
    };
    // The comparison is case-sensitive, so "a.JS" is not taken as JavaScript. Unknown extensions
    // and names without one go to the Rhai engine.
    for (const Case& c : std::vector<Case>{{"a.js", true}, {"a.mjs", true}, {"a.cjs", true}, {"a.JS", false},
                                           {"a.ts", false}, {"a.rhai", false}, {"noext", false}}) {
        auto path = dir.write(c.file, js_source);
        auto script = Script::compile(path, 0);
        if (c.javascript) {
            ASSERT_TRUE(script.ok()) << c.file << ": " << script.error();
            EXPECT_TRUE(script->is_javascript());
            EXPECT_EQ(*script->call("run", {}, {}), Json(1)) << c.file;
        } else {
            // JavaScript text is no Rhai: the Rhai engine refuses it.
            ASSERT_FALSE(script.ok()) << c.file;
            EXPECT_TRUE(script.error().starts_with("script '" + path.string() + "' compile error: ")) << script.error();
        }
    }
    auto rhai = Script::compile(dir.write("ok.rhai", "fn run(x) { x }"), 0);
    ASSERT_TRUE(rhai.ok()) << rhai.error();
    EXPECT_FALSE(rhai->is_javascript());
    EXPECT_TRUE(rhai->has_fn("run"));
    EXPECT_FALSE(rhai->has_fn("other"));
}

TEST(ScriptFront, UnreadableFilesGiveTheFileSystemError) {
    testkit::TempDir dir;
    auto missing = Script::compile(dir.path() / "missing.js", 0);
    ASSERT_FALSE(missing.ok());
    // A file that cannot be read gives the bare system message, without the script name that
    // compile errors carry.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    // The lone E9 byte sits inside a string literal, yet the whole file is refused, because the
    // source must be valid UTF-8 before it is parsed.
    auto latin1 = Script::compile(dir.write("l.js", "var x = '\xE9';"), 0);
    ASSERT_FALSE(latin1.ok());
    EXPECT_EQ(latin1.error(), "stream did not contain valid UTF-8");
}

TEST(ScriptFront, TopLevelRunsOncePerCompileHasFnAndCall) {
    testkit::TempDir dir;
    // The print at the top level marks each run of it in the log. Its arguments are joined by
    // spaces, and the object is printed as JSON.
    auto path = dir.write("p.js", "print('top', 1, {a: [true]});\nfunction run() { return 'r'; }");
    // The capture has to exist before compiling, as the first message is logged during compile.
    log::ScopedCapture logs;
    auto script = Script::compile(path, 0);
    ASSERT_TRUE(script.ok());
    EXPECT_EQ(logs->find("top 1 {\"a\":[true]}").size(), 1u);
    EXPECT_TRUE(script->has_fn("run"));
    // Looking up a function runs the top level again, so code placed there has its side effects
    // repeated.
    EXPECT_EQ(logs->find("top 1 {\"a\":[true]}").size(), 2u);
    EXPECT_EQ(*script->call("run", {}, {}), Json("r"));
    EXPECT_EQ(*script->call("run", {}, {}), Json("r"));
    auto printed = logs->find("top 1 {\"a\":[true]}");
    // One run for compiling, one for has_fn and one for each of the two calls make four.
    ASSERT_EQ(printed.size(), 4u);
    EXPECT_EQ(printed[0].target, "corvane::script");
    EXPECT_EQ(printed[0].level, log::Level::Debug);
}

TEST(ScriptFront, CompileFailuresAndMissingFunctions) {
    testkit::TempDir dir;
    // The host call stands at the top level, so its failure already surfaces when compiling and
    // not at the first call.
    auto state = Script::compile(dir.write("s.js", "state_get('session', 'k');"), 0);
    ASSERT_FALSE(state.ok());
    EXPECT_TRUE(state.error().starts_with("script '" + dir.file("s.js") +
                                          "' compile error: Error: state store not configured on this kernel\n"))
        << state.error();
    // Scripts run in strict mode, where assigning to an undeclared name is an error; otherwise
    // this line would create a global variable.
    auto strict = Script::compile(dir.write("strict.js", "undeclared = 1;"), 0);
    ASSERT_FALSE(strict.ok());
    EXPECT_NE(strict.error().find("compile error: Error: 'undeclared' is not defined"), std::string::npos)
        << strict.error();
    auto syntax = Script::compile(dir.write("syntax.js", "function ("), 0);
    ASSERT_FALSE(syntax.ok());
    EXPECT_TRUE(syntax.error().starts_with("script '" + dir.file("syntax.js") + "' compile error: Error: "));

    auto script = Script::compile(dir.write("f.js", "var notfn = 3; function run() { throw new Error('boom'); }"), 0);
    ASSERT_TRUE(script.ok());
    EXPECT_FALSE(script->has_fn("nope"));
    // A global that is not a function counts as absent, the same as an undefined name.
    EXPECT_FALSE(script->has_fn("notfn"));
    // Calling either name reports it as not defined; the end of the message tells the cases apart
    // by the type found, undefined or int.
    EXPECT_EQ(script->call("nope", {}, {}).error(),
              "script '" + dir.file("f.js") + "': nope is not defined: Error converting from js 'undefined' into type 'function'");
    EXPECT_EQ(script->call("notfn", {}, {}).error(),
              "script '" + dir.file("f.js") + "': notfn is not defined: Error converting from js 'int' into type 'function'");
    auto thrown = script->call("run", {}, {});
    ASSERT_FALSE(thrown.ok());
    // The thrown message ends its line and more text follows, so the start is compared here and
    // the name in that text below.
    EXPECT_TRUE(thrown.error().starts_with("script '" + dir.file("f.js") + "' error in run: Error: boom\n"))
        << thrown.error();
    EXPECT_NE(thrown.error().find("eval_script"), std::string::npos);
}

TEST(ScriptFront, ConfigIsAppendedAsTheLastArgument) {
    // The script turns an undefined second argument into 'none', which tells a missing
    // configuration apart from a null one.
    const std::string source = "function run(args, cfg) { return [args, cfg === undefined ? 'none' : cfg]; }";
    ScriptCallContext with;
    with.config = Json{{"k", 1}};
    EXPECT_EQ(*js_call(source, "run", {Json{{"x", 1}}}, with), Json::parse(R"([{"x":1},{"k":1}])"));
    // With no configuration set, nothing is appended, and the function sees one argument.
    EXPECT_EQ(*js_call(source, "run", {Json{{"x", 1}}}), Json::parse(R"([{"x":1},"none"])"));
}

namespace {

// How far an endless loop got before the interrupt: the last progress mark it printed.
long progress_before_interrupt(std::uint64_t max_operations) {
    // Capturing starts before the call, as the printed marks are the only trace of how far the
    // interrupted script came.
    log::ScopedCapture logs;
    // Printing every 100th step keeps the log small, so the result is exact to 100 steps.
    auto r = js_call("function run() { for (var i = 0; ; i++) if (i % 100 === 0) print('mark', i); }", "run", {}, {},
                     max_operations);
    EXPECT_FALSE(r.ok());
    if (!r.ok()) {
        EXPECT_TRUE(r.error().starts_with("script 'test.js' error in run: Error: interrupted")) << r.error();
    }
    // Stays at -1 if no mark was printed, which the caller's check for a value above 0 turns into
    // a failure.
    long last = -1;
    for (const auto& rec : logs->records())
        if (rec.message.starts_with("mark ")) last = std::stol(rec.message.substr(5));
    return last;
}

}  // namespace

TEST(JsBinding, InterruptBudgets) {
    // The handler asks for the interrupt on its call number budget + 1:
    // 10 operations give a budget of 1, 25 000 a budget of 2: one handler period more.
    const long one = progress_before_interrupt(10);
    const long two = progress_before_interrupt(25000);
    ASSERT_GT(one, 0);
    // A budget of 1 ends on handler call 2 and a budget of 2 on call 3, so the ratio should be
    // near 3 / 2 = 1.5. The bounds leave room because the handler's period is not exact.
    const double ratio = static_cast<double>(two) / static_cast<double>(one);
    EXPECT_GT(ratio, 1.3) << one << " " << two;
    EXPECT_LT(ratio, 2.2) << one << " " << two;
    // 9999 operations still give a budget of 1, so the loop must get about as far as with 10; a
    // tenth of difference is allowed.
    EXPECT_NEAR(static_cast<double>(progress_before_interrupt(9999)), static_cast<double>(one), one * 0.1);
    // Without a limit nothing is interrupted; the interrupt cannot be caught.
    EXPECT_EQ(*js_call("function run() { var n = 0; for (var i = 0; i < 300000; i++) n++; return n; }"), Json(300000));
    // If the script could catch the interrupt, it would return 'caught' and escape its limit.
    auto uncatchable =
        js_call("function run() { try { for (;;) {} } catch (e) { return 'caught'; } }", "run", {}, {}, 10);
    ASSERT_FALSE(uncatchable.ok());
    EXPECT_TRUE(uncatchable.error().starts_with("script 'test.js' error in run: Error: interrupted"));
}

TEST(JsBinding, ReturnValueConversions) {
    struct Case {
        std::string expression;
        std::string json;
    };
    // Values follow the rules of JSON.stringify: undefined drops a key in an object but becomes
    // null in an array, numbers that are not finite become null, and negative zero loses its sign.
    // A value with no JSON form at the top level, such as a function, becomes null. A promise is
    // not awaited and comes back as an empty object.
    for (const Case& c : std::vector<Case>{
             {"({a: undefined, b: NaN, c: [1, undefined]})", R"({"b":null,"c":[1,null]})"},
             {"undefined", "null"},
             {"null", "null"},
             {"function () {}", "null"},
             {"Symbol('s')", "null"},
             {"Infinity", "null"},
             {"new Date(0)", R"("1970-01-01T00:00:00.000Z")"},
             {"Promise.resolve(1)", "{}"},
             {"({z: 1, a: {y: 2, b: 3}})", R"({"a":{"b":3,"y":2},"z":1})"},
             {"'\\u00e9'", R"("é")"},
             {"[1.5, -0, 2e300]", "[1.5,0,2e300]"},
         }) {
        auto r = js_eval(c.expression);
        ASSERT_TRUE(r.ok()) << c.expression << ": " << r.error();
        EXPECT_EQ(r->dump(), Json::parse(c.json).dump()) << c.expression;
    }
    // Values that JSON.stringify refuses with an exception are not turned into null, but give the
    // engine's error.
    auto bigint = js_eval("10n");
    ASSERT_FALSE(bigint.ok());
    EXPECT_TRUE(bigint.error().starts_with("Error: bigint are forbidden in JSON.stringify")) << bigint.error();
    auto cycle = js_eval("(function () { var o = {}; o.o = o; return o; })()");
    ASSERT_FALSE(cycle.ok());
    EXPECT_TRUE(cycle.error().starts_with("Error: circular reference")) << cycle.error();
}

TEST(JsBinding, ArgumentsArriveWithSortedKeys) {
    // JavaScript keeps string keys in insertion order, so Object.keys shows the order in which the
    // host built the object: z, a, n arrive as a, n, z, and the nested y, b as b, y.
    auto r = js_call("function run(o) { return Object.keys(o).join(',') + '|' + Object.keys(o.n).join(','); }", "run",
                     {Json::parse(R"({"z":1,"a":2,"n":{"y":1,"b":2}})")});
    EXPECT_EQ(*r, Json("a,n,z|b,y"));
    // JSON null arrives as JavaScript null, whose typeof is "object", and not as undefined.
    EXPECT_EQ(*js_call("function run(a, b, c) { return [typeof a, b, c]; }", "run", {Json(nullptr), Json(2.5), Json("s")}),
              Json::parse(R"(["object",2.5,"s"])"));
}

TEST(JsBinding, ArgumentErrorsOfTheGlobals) {
    struct Case {
        std::string statement;
        std::string message;
    };
    // A missing argument is reported in one of two ways: most functions here complain about the
    // count, while fs_read() gets undefined and fails in converting it. Numbers and booleans are
    // not turned into strings, and a number beyond the 64-bit range is an overflow or underflow
    // instead of being cut to fit.
    for (const Case& c : std::vector<Case>{
             {"matches('a')", "Error calling function with 1 argument(s) while 2 where expected"},
             {"replace_re('a', 'b')", "Error calling function with 2 argument(s) while 3 where expected"},
             {"state_range('session', 'k', 1)", "Error calling function with 3 argument(s) while 4 where expected"},
             {"db_schema()", "Error calling function with 0 argument(s) while 1 where expected"},
             {"fs_read(5)", "Error converting from js 'int' into type 'string'"},
             {"fs_read(5.5)", "Error converting from js 'float' into type 'string'"},
             {"fs_read()", "Error converting from js 'undefined' into type 'string'"},
             {"env_var(null)", "Error converting from js 'null' into type 'string'"},
             {"chr('a')", "Error converting from js 'string' into type 'i64'"},
             {"chr(1e300)", "Error converting from js 'float' into type 'i64': Overflow"},
             {"chr(-1e300)", "Error converting from js 'float' into type 'i64': Underflow"},
             {"chr([])", "Error converting from js 'array' into type 'i64'"},
             {"ord({})", "Error converting from js 'object' into type 'string'"},
             {"ord(true)", "Error converting from js 'bool' into type 'string'"},
         }) {
        EXPECT_EQ(js_throws(c.statement), c.message) << c.statement;
        // Uncaught, the call's error text carries the binding's message alone.
        auto uncaught = js_call("function run() { " + c.statement + "; }");
        ASSERT_FALSE(uncaught.ok());
        // The whole text is compared, so no stack lines may follow the message, unlike for an
        // Error thrown by the script itself.
        EXPECT_EQ(uncaught.error(), "script 'test.js' error in run: " + c.message) << c.statement;
    }
    // Fractions are cut off and not rounded: 65.9 gives 65, the letter A. NaN counts as 0.
    EXPECT_EQ(*js_eval("chr(65.9)"), Json("A"));
    EXPECT_EQ(*js_eval("chr(NaN) === '\\u0000'"), Json(true));
}

TEST(JsBinding, ThrownValuesThatAreNoErrors) {
    // Any value can be thrown in JavaScript. One that is no Error has no message, so its JSON text
    // is shown after a fixed prefix, followed by a line break.
    EXPECT_EQ(js_call("function run() { throw 42; }").error(),
              "script 'test.js' error in run: Exception generated by quickjs: 42\n");
    EXPECT_EQ(js_call("function run() { throw {a: 1}; }").error(),
              "script 'test.js' error in run: Exception generated by quickjs: {\"a\":1}\n");
    // Host failures are Errors a script can catch.
    EXPECT_EQ(js_throws("base64_decode('@@@@')").substr(0, 15), "base64_decode: ");
}

namespace {

std::string deep_recursion() {
    // The addition happens after the inner call returns, so all 100001 calls of f need their own
    // stack frame at the same time.
    auto r = js_call("function f(n) { return n === 0 ? 0 : 1 + f(n - 1); } function run() { return f(100000); }");
    return r.ok() ? "returned" : r.error();
}

}  // namespace

TEST(JsBinding, DeepRecursionEndsInAnEngineErrorOnSmallAndLargeStacks) {
    // Covers a stack of 2 MiB and the size used for script threads. The engine's own stack check
    // must strike before the real stack runs out on either, as a native overflow would end the
    // whole process.
    for (std::size_t stack : {std::size_t{2} << 20, platform::kScriptThreadStack}) {
        std::string outcome;
        auto thread = platform::StackThread::start([&] { outcome = deep_recursion(); }, stack);
        ASSERT_TRUE(thread.ok());
        // The thread writes to outcome by reference, so it must be joined before the text is read.
        thread->join();
        EXPECT_TRUE(outcome.starts_with("script 'test.js' error in run: Error: ")) << stack << ": " << outcome;
        EXPECT_NE(outcome.find("stack"), std::string::npos) << outcome;
    }
}

TEST(JsBinding, ScriptPoolThreadsRunDeepScriptsAndReturnResults) {
    ScriptPool pool(2);
    // The pool's result is awaited through testkit::run, which blocks this test until the script
    // is done.
    const std::string outcome = testkit::run(pool.run([] { return deep_recursion(); }));
    EXPECT_TRUE(outcome.starts_with("script 'test.js' error in run: Error: ")) << outcome;
    // A moderately deep recursion fits the script thread's stack.
    auto fits = testkit::run(pool.run([] {
        // Each level adds 1, so a result of 5000 proves that the recursion went all the way down
        // and back.
        return js_call("function f(n) { return n === 0 ? 0 : 1 + f(n - 1); } function run() { return f(5000); }");
    }));
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(*fits, Json(5000));
    // A C++ exception from the work passes through the pool to the waiting caller. The return type
    // is written out because the lambda has no return statement, and without it the work would
    // return nothing.
    EXPECT_THROW(testkit::run(pool.run([]() -> int { throw std::runtime_error("x"); })), std::runtime_error);
}
