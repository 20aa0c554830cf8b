// Loops as expressions: `()` unless a `break value` ends them.
#include <gtest/gtest.h>

#include "rhai/rhai_support.hpp"

namespace corvane::rhai {
namespace {

using testing::expect_rows;

// Each snippet is compiled and run on its own. In the `while i < 10` row the third pass breaks
// with 3 * 100, so x is 300; the `continue` row skips 1 and sums 0 + 2 + 3 + 4 = 9. An inner
// `break` ends just the inner loop, while `return 5` leaves the whole function before the trailing
// 6.
TEST(RhaiLoopValues, BreakWithAValue) {
    Engine engine;
    // A closure body does not count as part of the loop around it, so its `break` fails at compile
    // time, at column 21 where the word starts.
    expect_rows(engine, {
        {"let x = loop { break 42; }; x", "42"},
        {"let i = 0; let x = while i < 10 { i += 1; if i == 3 { break i * 100; } }; x", "300"},
        {"let x = while false {}; x", "()"},
        {"let x = for v in [1, 2, 3] { if v == 2 { break `got ${v}`; } }; x", "\"got 2\""},
        {"let x = for v in [1] {}; x", "()"},
        {"let x = for i in 0..10 { if i == 4 { break; } }; x", "()"},
        {"let i = 0; let x = do { i += 1; if i > 2 { break i; } } while true; x", "3"},
        {"let i = 0; do { i += 1; } until i > 2", "()"},
        {"loop { break 7; }", "7"},
        {"let v = { let a = 1; loop { break a + 1; } }; v", "2"},
        {"1 + loop { break 2; }", "3"},
        {"loop { let y = loop { break 1; }; break y + 1; }", "2"},
        {"let x = loop { let t = if true { break 9; } else { 0 }; }; x", "9"},
        {"fn f() { loop { break 3; } } f()", "3"},
        {"fn f() { let r = loop { return 5; }; 6 } f()", "5"},
        {"let s = 0; for i in 0..5 { if i == 1 { continue; } s += i; } s", "9"},
        {"let x = loop { break [1, #{a: 2}]; }; x[1].a", "2"},
        {"break 1;", "SYNTAX 'break' can only be used inside a loop (line 1, position 1)"},
        {"loop { let f = || { break 1; }; }", "SYNTAX 'break' can only be used inside a loop (line 1, position 21)"},
        {"loop { break 1 2; }", "SYNTAX Expecting ';' to terminate this statement (line 1, position 16)"},
    });
}

}  // namespace
}  // namespace corvane::rhai
