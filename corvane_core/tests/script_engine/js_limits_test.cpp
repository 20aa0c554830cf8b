// What stops a JavaScript run besides its own end: the operation limit inside
// the regular-expression matcher.
#include <gtest/gtest.h>

#include <string>

#include "script_engine/js_support.hpp"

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
