// Error kinds and their line numbers, the nesting, range and repetition
// limits, and hostile templates that must fail cleanly.
#include <string>

#include "jinja/jinja_test_support.hpp"

using corvane::jinja::testing::check_rows;
using corvane::jinja::testing::render;
using corvane::jinja::testing::repeat;
using corvane::jinja::testing::Row;
namespace jinja = corvane::jinja;

// Renders templates that are broken, too deep or too large and checks that they end in an error of
// the right kind. Errors may come from compiling or only from rendering, and the helper turns both
// into text starting with "ERR ". Where the structured fields matter, the tests compile and render
// in separate steps and look at the error itself. The limits are tried on both sides where
// possible, with an input that still passes next to one that must not.
TEST(JinjaErrors, KindsAndLines) {
    check_rows({
        {"line one\n{{ 1 +  }}", "", "ERR syntax error: expected an expression, got end of print statement (line 2)"},
        {"{{ 'unterminated }}", "", "ERR syntax error: unterminated string literal (line 1)"},
        {"a\nb\n{% for x in y %}", "", "ERR syntax error: unexpected end of template, expected 'endfor' or 'else' to close 'for' (line 3)"},
        {"{# open", "", "ERR syntax error: missing end of comment tag"},
        {"{{ a ]}}", "", "ERR syntax error: unexpected ']'"},
        {"\n\n{{ x.y }}", "", "ERR undefined error: 'x' is undefined (line 3)"},
        {"{{ 'a' | nosuch }}", "", "ERR unknown filter: no filter named 'nosuch' (line 1)"},
        {"{{ x is nosuch }}", "", "ERR unknown test: no test named 'nosuch' (line 1)"},
        {"\n{{ nosuch(1) }}", "", "ERR unknown function: no function named 'nosuch' (line 2)"},
        {"{{ 1 // 0 }}", "", "ERR invalid operation: integer division by zero (line 1)"},
        {"{{ 'x' | batch }}", "", "ERR missing argument"},
        {"{{ 'x' | upper(1) }}", "", "ERR too many arguments"},
        {"{% for x in 3 %}{% endfor %}", "", "ERR not iterable"},
        {"{{ 'x' | center(width='w') }}", "", "ERR bad argument"},
        {"{% include 'x' %}", "", "ERR template not found"},
    });
}

TEST(JinjaErrors, NamedTemplatesReportTheName) {
    auto env = jinja::default_environment();
    auto t = env->compile("ok\n{{ a.b }}", "<string>");
    // Compiling succeeds, because an undefined name is found only when the template is rendered.
    ASSERT_TRUE(t);
    auto r = t->render(jinja::Context{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "undefined error: 'a' is undefined (in <string>:2)");
    // Kind and line can also be read as fields, so a caller need not take the message apart.
    EXPECT_EQ(r.error().kind, jinja::ErrorKind::Undefined);
    EXPECT_EQ(r.error().line, 2u);

    // An error found while compiling carries the name as well.
    auto bad = env->compile("{% if %}", "<string>");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "syntax error: expected an expression, got end of statement block (in <string>:1)");
}

TEST(JinjaLimits, NestingLimitIsAnErrorNotACrash) {
    // The depth counted is that of the parsed tree and not only of brackets: 300 additions give
    // 301, but 5000 "~" operators, filters or ".a" in a row nest just as deeply as parentheses.
    // The macro calling itself and the values growing by one level per loop round have short
    // sources and reach the limit only in rendering.
    struct Case {
        std::string tmpl;
        // Only the start of the output is compared, so the wording after the kind is left open.
        std::string expected_prefix;
    } cases[] = {
        {"{{ " + repeat("(", 400) + "1" + repeat(")", 400) + " }}", "1"},
        {"{{ " + repeat("(", 600) + "1" + repeat(")", 600) + " }}", "ERR recursion limit"},
        {"{{ " + repeat("[", 450) + repeat("]", 450) + " | length }}", "1"},
        {"{{ " + repeat("[", 5000) + repeat("]", 5000) + " }}", "ERR recursion limit"},
        {"{{ " + repeat("not ", 100000) + "x }}", "ERR recursion limit"},
        {"{{ " + repeat("-", 100000) + "1 }}", "ERR recursion limit"},
        {"{{ 1" + repeat(" + 1", 300) + " }}", "301"},
        {"{{ 1" + repeat(" ~ 1", 5000) + " }}", "ERR recursion limit"},
        {"{{ x" + repeat(" | default(1)", 5000) + " }}", "ERR recursion limit"},
        {"{{ x" + repeat(".a", 5000) + " }}", "ERR recursion limit"},
        {"{{ 1 if x else " + repeat("1 if x else ", 5000) + "2 }}", "ERR recursion limit"},
        {repeat("{% if true %}", 300) + "deep" + repeat("{% endif %}", 300), "deep"},
        {repeat("{% if true %}", 5000) + repeat("{% endif %}", 5000), "ERR recursion limit"},
        {repeat("{% for x in [1] %}", 5000) + repeat("{% endfor %}", 5000), "ERR recursion limit"},
        {"{% macro r(n) %}{{ r(n + 1) }}{% endmacro %}{{ r(0) }}", "ERR recursion limit"},
        {"{% set ns = namespace(v=[]) %}{% for i in range(2000) %}{% set ns.v = [ns.v] %}{% endfor %}{{ ns.v | length }}",
         "ERR recursion limit"},
        {"{% set ns = namespace(v=0) %}{% for i in range(1000) %}{% set ns.v = {'a': ns.v} %}{% endfor %}", "ERR recursion limit"},
    };
    for (const auto& c : cases) {
        const std::string got = render(c.tmpl);
        // Taking the prefix from position 0 is fine for shorter output too. The message shows 60
        // characters of the template, since the longest has 400,000 from "not " alone.
        EXPECT_EQ(got.substr(0, c.expected_prefix.size()), c.expected_prefix) << c.tmpl.substr(0, 60);
    }
}

TEST(JinjaLimits, DeepJsonContextIsRefused) {
    // The 2000 levels are in the data: the template below is flat, and so the refusal can only
    // come from the context.
    const corvane::Json deep = corvane::Json::parse(repeat("[", 2000) + "1" + repeat("]", 2000));
    auto t = jinja::default_environment()->compile("{{ x | length }}");
    ASSERT_TRUE(t);
    // The context is refused although the template asks for nothing but the length of its
    // outermost list.
    auto r = t->render_json(corvane::Json{{"x", deep}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, jinja::ErrorKind::RecursionLimit);
}

// The range limit counts items and not the span: 0 to 10000000 in steps of 100 gives exactly
// 100000 and passes, while range(100001) is one too many. Repeated text may reach 10485760 bytes
// (10 * 1024 * 1024) and no more. Doubling 16 bytes forty times would need 2^44 bytes, so the loop
// has to be stopped on the way.
TEST(JinjaLimits, RangeAndRepetition) {
    // 170141183460469231731687303715884105727 is 2^127 - 1, the top of a signed 128-bit integer: 2
    // ** 100 fits and 2 ** 200 overflows. The length checks have to hold there too, since 3 *
    // 10^38 is already beyond it. A slice with such a step takes its first element and must stop
    // without overflowing the next index. The 710 is 309 digits, the point and 400 decimals.
    check_rows({
        {"{{ range(100000) | length }}", "", "100000"},
        {"{{ range(100001) | length }}", "", "ERR invalid operation: range() would produce more than 100000 items"},
        {"{{ range(0, 10000000, 100) | length }}", "", "100000"},
        {"{{ range(-5, 5) | length }}", "", "10"},
        {"{{ range(10 ** 30) }}", "", "ERR invalid operation"},
        {"{{ ('x' * 10485760) | length }}", "", "10485760"},
        {"{{ 'x' * 10485761 }}", "", "ERR invalid operation: repeated text would exceed 10485760 bytes"},
        {"{{ 'ab' * (10 ** 30) }}", "", "ERR invalid operation"},
        {"{{ [1] * (10 ** 9) }}", "", "ERR invalid operation"},
        {"{% set ns = namespace(s='xxxxxxxxxxxxxxxx') %}{% for i in range(40) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}",
         "", "ERR invalid operation: text would exceed"},
        {"{{ 'x' | center(10 ** 12) }}", "", "ERR invalid operation"},
        {"{{ 'x' | batch(10 ** 12, 0) }}", "", "ERR bad argument"},
        {"{{ '%999999999d' | format(1) }}", "", "ERR bad argument"},
        {"{{ 2 ** 200 }}", "", "ERR invalid operation: integer overflow"},
        {"{{ 2 ** 100 }}", "", "1267650600228229401496703205376"},
        {"{{ 'abc' * (10 ** 38) }}", "", "ERR invalid operation: repeated text would exceed"},
        {"{{ [1, 2, 3] * (10 ** 38) }}", "", "ERR invalid operation: repeated sequence would exceed"},
        {"{{ [1, 2, 3][::170141183460469231731687303715884105727] }}", "", "[1]"},
        {"{{ [1, 2, 3][::-170141183460469231731687303715884105727 - 1] }}", "", "[3]"},
        {"{{ 'abc'[::10 ** 30] }} {{ 'abc'[-1] }} {{ 'abc'[1] }} [{{ 'abc'[5] }}]", "", "a c b []"},
        {"{{ ('x' * 1000001) | list | length }}", "", "ERR invalid operation: filter 'list': text too long to iterate"},
        {"{% for c in 'x' * 1000001 %}{% endfor %}", "", "ERR invalid operation: text too long to iterate"},
        {"{{ (1e308 | round(300)) > 1e307 }} {{ ('%.400f' % 1e308) | length }}", "", "true 710"},
    });
}

// Besides broken syntax, the inputs try the edge of 128-bit arithmetic: negating -2^127, taking
// its absolute value or dividing it by -1 would give 2^127, one more than the type can hold.
TEST(JinjaLimits, HostileInputsDoNotCrash) {
    // A mix of malformed templates; each must compile or fail cleanly.
    const char* inputs[] = {
        "{{", "{%", "{#", "}}", "{{}}", "{% %}", "{{ ( }}", "{{ [ }}", "{{ { }}", "{{ a.}}", "{{ a[ }}",
        "{{ a | }}", "{{ a is }}", "{% for %}", "{% for x in %}", "{% set %}", "{% macro %}", "{% call %}",
        "{% endfor %}", "{% else %}", "{{ 'a' 'b }}", "{{ 1..2 }}", "{{ 1e }}", "{{ \x80\xff }}",
        "{% raw %}", "{% filter %}{% endfilter %}", "{{ a(b=1, 2) }}", "{% macro m(a=1, b) %}{% endmacro %}",
        "{{ x[::0] }}", "{{ 'abc'[::0] }}", "{{ {}[[]] }}", "{{ [][{}] }}", "{% set a, b = 1 %}",
        "{{ 9999999999999999999999999999999999999999999999 }}", "{{ -(-170141183460469231731687303715884105727 - 1) }}",
        "{{ (-170141183460469231731687303715884105727 - 1) // -1 }}", "{{ (-170141183460469231731687303715884105727 - 1) | abs }}",
        "{{ 1e308 * 10 }}", "{{ (1e308 * 10) | int }}", "{{ 'x' | round }}", "{{ loop }}", "{{ caller() }}",
    };
    for (const char* in : inputs) {
        const std::string got = render(in);
        // Any text will do, whether output or error. What is tested is that render() returns for
        // each input, so a crash ends the run.
        SUCCEED() << in << " -> " << got;
    }
}
