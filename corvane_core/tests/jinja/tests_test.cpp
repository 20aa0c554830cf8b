// The engine's own tests (`is` expressions).
#include "jinja/jinja_test_support.hpp"

using corvane::jinja::testing::check_rows;
using corvane::jinja::testing::Row;

// Each row runs several tests together, and its expected text is their results joined without
// separators. The checks on true and false are strict, so 1 is not true and 0 is not false. sameas
// asks for the same object: l matches itself but not a new [1] with equal contents. An upper-case
// string needs at least one letter, so '12' fails.
TEST(JinjaTests, AllBuiltIns) {
    // There is no x here, so rows that name it see an undefined value, which is distinct from the
    // null in n.
    const std::string ctx = R"({"n":null,"m":{"a":1},"l":[1],"s":"Ab","i":3,"f":1.5,"b":true})";
    // An operand of the wrong type, as in s is odd, and a zero divisor are errors, not false.
    // Comparison operators also serve as test names for select.
    check_rows({
        {"{{ s is defined }}{{ x is defined }}{{ x is undefined }}{{ s is undefined }}", ctx, "truefalsetruefalse"},
        {"{{ n is none }}{{ x is none }}{{ b is boolean }}{{ i is boolean }}", ctx, "truefalsetruefalse"},
        {"{{ b is true }}{{ 1 is true }}{{ false is false }}{{ 0 is false }}", ctx, "truefalsetruefalse"},
        {"{{ i is number }}{{ f is number }}{{ s is number }}{{ i is integer }}{{ f is integer }}{{ f is float }}", ctx,
         "truetruefalsetruefalsetrue"},
        {"{{ s is string }}{{ i is string }}{{ l is sequence }}{{ s is sequence }}{{ i is sequence }}", ctx,
         "truefalsetruetruefalse"},
        {"{{ m is mapping }}{{ l is mapping }}{{ l is iterable }}{{ i is iterable }}", ctx, "truefalsetruefalse"},
        {"{{ range is callable }}{{ s is callable }}{{ s.upper is callable }}", ctx, "truefalsetrue"},
        {"{{ i is odd }}{{ i is even }}{{ 4 is even }}{{ 9 is divisibleby 3 }}{{ 9 is divisibleby(2) }}", ctx,
         "truefalsetruetruefalse"},
        {"{{ 2 is in [1, 2] }}{{ 'z' is in 'abc' }}", ctx, "truefalse"},
        {"{{ 1 is eq 1 }}{{ 1 is equalto 2 }}{{ 1 is ne 2 }}{{ 1 is lt 2 }}{{ 1 is lessthan 0 }}", ctx,
         "truefalsetruetruefalse"},
        {"{{ 2 is le 2 }}{{ 3 is gt 2 }}{{ 3 is greaterthan 4 }}{{ 3 is ge 3 }}", ctx, "truetruefalsetrue"},
        {"{{ s is startingwith 'A' }}{{ s is endingwith('x') }}", ctx, "truefalse"},
        {"{{ n is sameas none }}{{ l is sameas l }}{{ l is sameas [1] }}{{ true is sameas true }}", ctx,
         "truetruefalsetrue"},
        {"{{ 'abc' is lower }}{{ 'aBc' is lower }}{{ 'ABC' is upper }}{{ '12' is upper }}", ctx, "truefalsetruefalse"},
        {"{{ 'x' | e is escaped }}{{ s is escaped }}", ctx, "truefalse"},
        {"{{ 'upper' is filter }}{{ 'nope' is filter }}{{ 'odd' is test }}{{ 'nope' is test }}", ctx,
         "truefalsetruefalse"},
        {"{{ s is odd }}", ctx, "ERR bad argument"},
        {"{{ 1 is divisibleby(0) }}", ctx, "ERR invalid operation"},
        {"{{ l | select('==', 1) | list }} {{ l | select('!=', 1) | list }} {{ [1, 5] | select('>=', 5) | list }}", ctx,
         "[1] [] [5]"},
    });
}
