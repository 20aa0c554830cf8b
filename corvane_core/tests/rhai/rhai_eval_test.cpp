// `eval`: a script text run in the current scope, under the call's limits.
#include <gtest/gtest.h>

#include "rhai/rhai_support.hpp"

namespace corvane::rhai {
namespace {

using testing::expect_rows;

// Variables declared by the text join the caller's scope, but functions defined in it are gone
// afterwards, and so are its variables if it throws. In the second row y starts as 10, foo returns
// 22 without touching the caller's y, so y becomes 32 and x + y is 42. Inside a function the text
// sees that function's locals and not the top level's. Syntax errors carry two positions, the
// first within the text and the second at the eval call.
TEST(RhaiEval, RunsTextInTheCurrentScope) {
    Engine engine;
    expect_rows(engine, {
        {"let x = 10; eval(\"x + 1\")", "11"},
        // variables declared by the text persist; arguments stay by value
        {"let x = 10; fn foo(x) { x += 12; x } let script = \"let y = x;\"; script += \"y += foo(y);\";"
         " script += \"x + y\"; let result = eval(script); [result, x, y]",
         "[42, 10, 32]"},
        {"eval(\"{ let z = 1; }\"); z", "ERR Variable not found: z (line 1, position 25)"},
        {"let a = 1; eval(\"a = 5\"); a", "5"},
        {"const C = 1; eval(\"C = 2\")", "ERR Cannot modify constant: C (line 1, position 1)"},
        {"fn f() { let a = 2; eval(\"a * 3\") } f()", "6"},
        {"fn f() { eval(\"top\") } let top = 1; f()",
         "ERR Error in call to function 'f' (line 1, position 37): Variable not found: top (line 1, position 1)"},
        {"eval(\"fn sq(x) { x * x } sq(4)\")", "16"},
        {"eval(\"fn sq(x) { x * x }\"); is_def_fn(\"sq\", 1)", "false"},
        {"fn twice(x) { x * 2 } eval(\"Fn(\\\"twice\\\").call(4) + twice(1)\")", "10"},
        {"let n = 5; let f = eval(\"|x| x + n\"); n = 6; f.call(1)", "7"},
        {"let s = 0; for i in 0..3 { s += eval(\"i * 10\"); } s", "30"},
        {"eval(\"return 3; 4\")", "3"},
        {"eval(\"\")", "()"},
        {"eval(\"1 +\")",
         "ERR Syntax error in eval: Unexpected end of script (line 1, position 4) (line 1, position 1)"},
        {"try { eval(\"1 +\") } catch (e) { type_of(e) }", "\"string\""},
        {"try { eval(\"let q = 1; throw q + 1;\") } catch (e) { [e, is_def_var(\"q\")] }", "[2, false]"},
        {"eval(42)", "ERR Function not found: eval (i64) (line 1, position 1)"},
        {"fn eval(x) { \"mine\" } eval(\"1\")", "\"mine\""},
    });
}

// The text spends the same operation budget as its caller, and a try around eval cannot catch the
// stop. A text that evaluates itself nests until the call depth runs out.
TEST(RhaiEval, RespectsTheLimits) {
    Engine engine;
    engine.set_max_operations(1000);
    expect_rows(engine, {
        {"eval(\"loop {}\")", "ERR Too many operations (line 1, position 1)"},
        {"try { eval(\"loop {}\") } catch { 1 }", "ERR Too many operations (line 1, position 1)"},
        {"let s = \"eval(s)\"; eval(s)", "ERR Stack overflow (line 1, position 1)"},
    });
    // The text opens 300 parentheses, and the error points at column 258, just after the 257th,
    // the first one over the limit.
    std::string deep = "eval(\"" + std::string(300, '(') + "1" + std::string(300, ')') + "\")";
    EXPECT_EQ(testing::outcome(engine, deep),
              "ERR Syntax error in eval: Expression exceeds maximum nesting depth (256) (line 1, position 258) "
              "(line 1, position 1)");
}

}  // namespace
}  // namespace corvane::rhai
