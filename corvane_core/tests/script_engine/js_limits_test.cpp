// What stops a JavaScript run besides its own end: the operation limit inside
// the regular-expression matcher, and the memory limit of the runtime.
#include <gtest/gtest.h>

#include <string>

#include "corvane/script_engine/script.hpp"
#include "script_engine/js_support.hpp"
#include "support/script_limits.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using testkit::js_call;

namespace {

constexpr const char* kInterrupted = "script 'test.js' error in run: Error: interrupted";
// 40 letters a and a b: /^(a+)+$/ tries every way to split the a's before it fails.
const std::string kRunaway = std::string(40, 'a') + "b";

Result<Json, std::string> regex_call(const std::string& body, const std::string& subject,
                                     std::uint64_t max_operations = 10'000'000) {
    return js_call("function run(s) { " + body + " }", "run", {Json(subject)}, {}, max_operations);
}

}  // namespace

TEST(JsLimits, TheOperationLimitEndsARunawayRegularExpression) {
    // Every way into the matcher: exec, test, match, search, split, replace
    // and the global replace with an empty text (a path of its own).
    const char* bodies[] = {
        "return /^(a+)+$/.test(s);",
        "return /^(a+)+$/.exec(s);",
        "return s.match(/^(a+)+$/);",
        "return s.search(/^(a+)+$/);",
        "return s.split(/^(a+)+$/);",
        "return s.replace(/^(a+)+$/, 'x');",
        "return s.replace(/(a+)+$/g, '');",
        "return [...s.matchAll(/(a+)+$/g)].length;",
        // the interrupt cannot be caught
        "try { return /^(a+)+$/.test(s); } catch (e) { return 'caught'; }",
    };
    for (const char* body : bodies) {
        auto r = regex_call(body, kRunaway);
        ASSERT_FALSE(r.ok()) << body;
        EXPECT_TRUE(r.error().starts_with(kInterrupted)) << body << "\n  " << r.error();
    }
    // Patterns that end are not disturbed, with the limit or without it.
    EXPECT_EQ(*regex_call("return /^(a+)+$/.test(s);", std::string(40, 'a')), Json(true));
    EXPECT_EQ(*regex_call("return /^(a+)+$/.test(s);", "aaab", 0), Json(false));
    EXPECT_EQ(*regex_call("return s.replace(/a+/g, 'x');", "baab", 0), Json("bxb"));
    // A subject of a million letters runs through a simple pattern.
    EXPECT_EQ(*regex_call("return /^a*b$/.test(s);", std::string(1'000'000, 'a') + "b"), Json(true));
}

TEST(JsLimits, TheMemoryLimitEndsAGrowingScriptWithTheEnginesError) {
    testkit::ScopedMemoryLimits limits({8u << 20, MemoryLimits::kDefaultRhaiValueBytes});
    const char* growing[] = {
        "const a = []; for (;;) a.push('x'.repeat(1024) + a.length);",
        "let s = 'x'; for (;;) s += s;",
        "const o = {}; for (let i = 0; ; i++) o['k' + i] = [i, i, i];",
        "return 'x'.repeat(100 * 1024 * 1024).length;",
        "return new ArrayBuffer(100 * 1024 * 1024).byteLength;",
    };
    for (const char* body : growing) {
        auto r = js_call(std::string("function run() { ") + body + " }");
        ASSERT_FALSE(r.ok()) << body;
        EXPECT_NE(r.error().find("out of memory"), std::string::npos) << body << "\n  " << r.error();
    }
    // The runtime's memory is its own: the next run starts from nothing.
    EXPECT_EQ(*js_call("function run() { return 'x'.repeat(1024 * 1024).length; }"), Json(1024 * 1024));
    // A script may catch the failure and go on with what it still holds.
    EXPECT_EQ(*js_call("function run() { try { let s = 'x'; for (;;) s += s; } catch (e) { return 'caught'; } }"),
              Json("caught"));
    // Compiling a script counts too.
    auto compiled = js::compile("const big = 'x'.repeat(100 * 1024 * 1024);", "big.js", 0);
    ASSERT_FALSE(compiled.ok());
    EXPECT_NE(compiled.error().find("out of memory"), std::string::npos) << compiled.error();
}

TEST(JsLimits, ZeroSetsNoMemoryLimit) {
    testkit::ScopedMemoryLimits limits({0, 0});
    EXPECT_EQ(*js_call("function run() { return 'x'.repeat(100 * 1024 * 1024).length; }"), Json(100 * 1024 * 1024));
}

TEST(ScriptMemoryLimits, RhaiScriptsTakeTheLimitWhenTheyAreCompiled) {
    testkit::TempDir dir;
    const auto path = dir.write("grow.rhai", "fn run() { let s = \"x\"; loop { s += s; } }");
    std::optional<Script> before;
    {
        testkit::ScopedMemoryLimits limits({MemoryLimits::kDefaultJsRuntimeBytes, 1024});
        auto small = Script::compile(path, 0);
        ASSERT_TRUE(small.ok()) << small.error();
        before.emplace(std::move(*small));
    }
    auto r = before->call("run", {}, {});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("script '" + path.string() + "' error in run: Length of string too large (line 1, position "))
        << r.error();
}
