// `global::NAME`: constants of the script's top level, read inside functions.
#include <gtest/gtest.h>

#include "rhai/rhai_support.hpp"

namespace corvane::rhai {
namespace {

using testing::expect_rows;

// Lookup happens when the function runs, so calling f before LATE is declared fails, and of two
// constants named X the later one, 2, is found. Variables made with let and constants inside a
// block are not reachable this way. Assigning global::M to a local gives an independent copy:
// changing m.k to 2 leaves the constant's k at 1.
TEST(RhaiGlobal, TopLevelConstantsInsideFunctions) {
    Engine engine;
    expect_rows(engine, {
        {"const LIMIT = 10; fn f(x) { x * global::LIMIT } f(2)", "20"},
        {"const A = [1, 2]; fn f() { global::A.len() + global::A[1] } f()", "4"},
        {"const X = 1; const X = 2; fn f() { global::X } f()", "2"},
        {"fn f() { global::LATE } let r; try { f() } catch (e) { r = e; } const LATE = 1; r",
         "\"Variable not found: global::LATE\""},
        {"let v = 1; fn f() { global::v } f()",
         "ERR Error in call to function 'f' (line 1, position 33): Variable not found: global::v (line 1, position "
         "29)"},
        {"{ const INNER = 1; } fn f() { global::INNER } f()",
         "ERR Error in call to function 'f' (line 1, position 47): Variable not found: global::INNER (line 1, "
         "position 39)"},
        {"const C = 5; global::C", "5"},
        {"const M = #{k: 1}; fn f() { let m = global::M; m.k = 2; [m.k, global::M.k] } f()", "[2, 1]"},
        {"const C = 1; fn f() { global::C = 2; }", "SYNTAX Assignment to an unassignable expression (line 1, position 33)"},
        {"let global = 1;", "SYNTAX Reserved keyword 'global' cannot be used as a variable name (line 1, position 5)"},
    });
}

// The host calls run directly, yet the constant is there because call_fn executes the top level
// first. GREETING is "hi", so joining it with a space and "bo" gives "hi bo".
TEST(RhaiGlobal, SeenByCallFnAfterTheTopLevelRan) {
    Engine engine;
    auto ast = engine.compile("const GREETING = \"hi\"; let dropped = 1; fn run(name) { global::GREETING + \" \" + name }");
    ASSERT_TRUE(ast.ok());
    auto r = engine.call_fn(*ast, "run", {Value("bo")});
    ASSERT_TRUE(r.ok()) << r.error().render();
    EXPECT_EQ(to_display(*r), "hi bo");
}

}  // namespace
}  // namespace corvane::rhai
