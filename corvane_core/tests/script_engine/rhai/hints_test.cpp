#include <gtest/gtest.h>

#include <set>

#include "corvane/script_engine/rhai/hints.hpp"
#include "script_engine/rhai/bridge_support.hpp"

using namespace corvane;
using namespace corvane::script_engine;
namespace rb = corvane::script_engine::rhai;
using testkit::outcome;
using testkit::rhai_call;

TEST(RhaiHints, EditDistance) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t d;
    };
    for (const Case& c : std::vector<Case>{{"", "", 0},
                                           {"", "abc", 3},
                                           {"abc", "", 3},
                                           {"http_gett", "http_get", 1},
                                           {"state_gte", "state_get", 2},
                                           {"http_pet", "http_put", 1},
                                           {"kitten", "sitting", 3},
                                           {"\xC3\xA9", "e", 2}}) {
        EXPECT_EQ(rb::edit_distance(c.a, c.b), c.d) << c.a << " / " << c.b;
        EXPECT_EQ(rb::edit_distance(c.b, c.a), c.d) << c.b << " / " << c.a;
    }
}

TEST(RhaiHints, CandidateList) {
    EXPECT_EQ(rb::kHintCandidates.size(), 55u);
    std::set<std::string_view> names(rb::kHintCandidates.begin(), rb::kHintCandidates.end());
    EXPECT_EQ(names.size(), 55u);
    EXPECT_TRUE(names.count("print") && names.count("debug"));
    EXPECT_FALSE(names.count("sleep_ms"));
}

TEST(RhaiHints, HintsOfFailedCalls) {
    const std::string unit_hint =
        "\n  hint: you called `len()` on `()` \xE2\x80\x94 string methods like `trim()` mutate in place and return "
        "`()`; write `s.len();` (without `let x = ...`)";
    struct Case {
        const char* body;
        const char* expected;  // the failure text after "script 'test.rhai' error in run: "
    };
    const std::vector<Case> cases = {
        {"http_gett(\"u\")", "Function not found: http_gett (string) (line 1, position 12)\n  hint: did you mean `http_get`?"},
        {"state_gte(\"a\", \"b\")",
         "Function not found: state_gte (string, string) (line 1, position 12)\n  hint: did you mean `state_get`?"},
        {"state_sett(\"a\", \"b\", 1)",
         "Function not found: state_sett (string, string, i64) (line 1, position 12)\n  hint: did you mean `state_set`?"},
        {"http_pet(\"u\")", "Function not found: http_pet (string) (line 1, position 12)\n  hint: did you mean `http_get`?"},
        {"after_turn(1)", "Function not found: after_turn (i64) (line 1, position 12)"},
        {"http_get(5)", "Function not found: http_get (i64) (line 1, position 12)\n  hint: did you mean `http_get`?"},
        {"http_get(\"u\", 1.5)",
         "Function not found: http_get (string, f64) (line 1, position 12)\n  hint: did you mean `http_get`?"},
        {"throw \"x\"", "Runtime error: x (line 1, position 12)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(rhai_call(std::string("fn run() { ") + c.body + " }")),
                  std::string("ERR script 'test.rhai' error in run: ") + c.expected)
            << c.body;

    // a missing script function: the bare name, no hint for "run"
    EXPECT_EQ(outcome(rhai_call("fn other() { 1 }")), "ERR script 'test.rhai' error in run: Function not found: run");
    // len on the unit that the in-place trim returned
    auto r = rhai_call("fn run() { let s = \" a \"; let t = s.trim(); t.len() }");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("script 'test.rhai' error in run: Function not found: len (())")) << r.error();
    EXPECT_TRUE(r.error().ends_with(unit_hint)) << r.error();
    // errors that are not a missing function get no hint
    auto ops = rhai_call("fn run() { loop { } }", "run", {}, {}, 100);
    ASSERT_FALSE(ops.ok());
    EXPECT_EQ(ops.error().find("hint"), std::string::npos);
}
