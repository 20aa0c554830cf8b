// Ranges: integer ranges, stepped ranges of integers and floats, and range
// cases of `switch`.
#include <gtest/gtest.h>

#include "rhai/rhai_support.hpp"

namespace corvane::rhai {
namespace {

using testing::expect_rows;

TEST(RhaiRanges, SwitchCases) {
    Engine engine;
    // Cases are tried in order and the first match wins. A false guard moves on to the next case,
    // so 2 ends at `small`. Floats are compared by value: 3.0 is outside `1..3` but inside
    // `1..=3`. The dynamic range is 10..15, which holds 12. A string matches no range, and a
    // switch with no match and no `_` gives `()`.
    expect_rows(engine, {
        {"switch 4 { 1..5 => \"in\", _ => \"out\" }", "\"in\""},
        {"switch 5 { 1..5 => \"in\", _ => \"out\" }", "\"out\""},
        {"switch 5 { 1..=5 => \"in\", _ => \"out\" }", "\"in\""},
        {"switch 0 { 1..=5 => \"in\", _ => \"out\" }", "\"out\""},
        {"switch -3 { -5..0 => \"neg\", 0 => \"zero\", _ => \"pos\" }", "\"neg\""},
        {"switch 8 { 1..3 | 7..=9 => \"a\", _ => \"b\" }", "\"a\""},
        {"switch 2 { 0 => \"zero\", 1..10 if false => \"guarded\", 1..10 => \"small\" }", "\"small\""},
        {"let lo = 10; switch 12 { lo..lo + 5 => \"dynamic\", _ => \"no\" }", "\"dynamic\""},
        {"switch 2.5 { 1..3 => \"in\", _ => \"out\" }", "\"in\""},
        {"switch 3.0 { 1..3 => \"in\", 1..=3 => \"incl\", _ => \"out\" }", "\"incl\""},
        {"switch \"2\" { 1..3 => \"in\", _ => \"out\" }", "\"out\""},
        {"switch 5 { 1..5 => 1 }", "()"},
        {"let x = switch 6 { 1..5 => 1, 5..10 => { let y = 2; y * 10 } }; x", "20"},
    });
}

TEST(RhaiRanges, SteppedAndNonIntegerRanges) {
    Engine engine;
    // The end is left out in both directions: 10, 6, 2 stops because the next value, -2, lies past
    // 0. Near 1e20 adjacent doubles are more than 1.0 apart, so adding the step changes nothing
    // and the range ends after one element instead of repeating it forever. Integer and float
    // arguments do not mix.
    expect_rows(engine, {
        {"range(0, 10, 3)", "[0, 3, 6, 9]"},
        {"range(10, 0, -4)", "[10, 6, 2]"},
        {"range(0, 1, 0)", "ERR Runtime error: Step of a range cannot be zero (line 1, position 1)"},
        {"range(1.0, 2.0, 0.25)", "[1.0, 1.25, 1.5, 1.75]"},
        {"range(1.0, 0.0, -0.5)", "[1.0, 0.5]"},
        {"range(0.0, 1.0, 0.0)", "ERR Runtime error: Step of a range cannot be zero (line 1, position 1)"},
        {"range(1e20, 2e20, 1.0)", "[1e20]"},
        {"let s = 0.0; for x in range(0.0, 1.0, 0.5) { s += x; } s", "0.5"},
        {"range(1, 2.0, 0.5)", "ERR Function not found: range (i64, f64, f64) (line 1, position 1)"},
        {"1.0..2.0", "ERR Function not found: .. (f64, f64) (line 1, position 4)"},
        {"let r = 1..=3; [r.start, r.end, r.is_inclusive, r.len(), 3 in r, r.contains(4)]",
         "[1, 3, true, 3, true, false]"},
        {"let s = []; for i in 3..=1 { s.push(i); } s", "[]"},
    });
    Engine limited;
    // Building these ranges has to count against the operation budget; otherwise a single native
    // call could go on for about 9.2e18 elements.
    limited.set_max_operations(1000);
    EXPECT_EQ(testing::outcome(limited, "range(0, 9223372036854775807, 1).len()"), "ERR Too many operations (line 1, position 1)");
    EXPECT_EQ(testing::outcome(limited, "range(0.0, 1e300, 1.0).len()"), "ERR Too many operations (line 1, position 1)");
}

}  // namespace
}  // namespace corvane::rhai
