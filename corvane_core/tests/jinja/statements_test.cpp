// Statements: if, for (loop variable, else, filter, break/continue,
// recursion), set, macros, call blocks, filter blocks, with, namespaces.
#include "jinja/jinja_test_support.hpp"

using corvane::jinja::testing::check_rows;
using corvane::jinja::testing::Row;

// A missing variable is falsy in a condition, not an error, and so are the empty list, dict and
// string, 0.0 and none. With x at 3 the chain falls through two failed comparisons and takes the
// third branch.
TEST(JinjaStatements, If) {
    // An empty context string stands for {}. A row that expects "ERR " compares only as many
    // characters as it spells out, so some rows include the line number and others leave it off.
    check_rows({
        {"{% if x %}yes{% endif %}", R"({"x":1})", "yes"},
        {"{% if x %}yes{% else %}no{% endif %}", R"({"x":0})", "no"},
        {"{% if x == 1 %}a{% elif x == 2 %}b{% elif x == 3 %}c{% else %}d{% endif %}", R"({"x":3})", "c"},
        {"{% if x == 1 %}a{% elif x == 2 %}b{% else %}d{% endif %}", R"({"x":9})", "d"},
        {"{% if missing %}a{% else %}b{% endif %}", "", "b"},
        {"{% if input.count > 3 %}big{% endif %}", R"({"input":{"count":5}})", "big"},
        {"{% if [] or {} or '' or 0.0 or none %}t{% else %}f{% endif %}", "", "f"},
        {"{% if x %}", "", "ERR syntax error: unexpected end of template, expected 'elif', 'else' or 'endif'"},
        {"{% endif %}", "", "ERR syntax error: unexpected 'endif' (line 1)"},
        {"{% frobnicate %}", "", "ERR syntax error: unknown tag 'frobnicate' (line 1)"},
    });
}

// An inline if filters before the loop counts: without the 2, the item 3 has index 2 of length 2.
// For the first of three items index0 is 0, revindex 3 and revindex0 2, which prints as 032.
// loop.changed compares with the previous call only, so 1,1,2,2,1 gives 121. A variable set in the
// body is gone after the loop, and break leaves just the innermost loop.
TEST(JinjaStatements, For) {
    // The object m is written with b first but is walked as a, then b, so the expected texts
    // follow key order and not the order in this string.
    const std::string ctx = R"({"xs":[1,2,3],"m":{"b":2,"a":1},"empty":[]})";
    // Looping over a missing name takes the else branch like an empty list, whereas a number is an
    // error. Strings are walked by character, not by byte, which keeps é in one piece. In a
    // recursive loop, loop(n.kids) runs the same body on the children and returns its text, with
    // loop.depth going 1, 2, 3.
    check_rows({
        {"{% for x in xs %}{{ x }},{% endfor %}", ctx, "1,2,3,"},
        {"{% for k, v in m|items %}{{ k }}={{ v }};{% endfor %}", ctx, "a=1;b=2;"},
        {"{% for k, v in m.items() %}{{ k }}={{ v }};{% endfor %}", ctx, "a=1;b=2;"},
        {"{% for k in m %}{{ k }}{% endfor %}", ctx, "ab"},
        {"{% for c in 'héllo' %}{{ c }}.{% endfor %}", ctx, "h.é.l.l.o."},
        {"{% for x in empty %}x{% else %}none{% endfor %}", ctx, "none"},
        {"{% for x in missing %}x{% else %}none{% endfor %}", ctx, "none"},
        {"{% for x in xs if x != 2 %}{{ loop.index }}:{{ x }}/{{ loop.length }} {% endfor %}", ctx, "1:1/2 2:3/2 "},
        {"{% for x in xs %}{{ loop.index0 }}{{ loop.revindex }}{{ loop.revindex0 }}{{ loop.first }}{{ loop.last }} {% endfor %}",
         ctx, "032truefalse 121falsefalse 210falsetrue "},
        {"{% for x in xs %}{{ loop.previtem | default('-') }}{{ loop.nextitem | default('-') }} {% endfor %}", ctx,
         "-2 13 2- "},
        {"{% for x in xs %}{{ loop.cycle('odd', 'even') }} {% endfor %}", ctx, "odd even odd "},
        {"{% for x in [1,1,2,2,1] %}{% if loop.changed(x) %}{{ x }}{% endif %}{% endfor %}", ctx, "121"},
        {"{% for x in xs %}{{ loop.depth }}{% endfor %}", ctx, "111"},
        {"{% for x in xs %}{% if x == 2 %}{% break %}{% endif %}{{ x }}{% endfor %}", ctx, "1"},
        {"{% for x in xs %}{% if x == 2 %}{% continue %}{% endif %}{{ x }}{% endfor %}", ctx, "13"},
        {"{% for a, b in [[1, 2], [3, 4]] %}{{ a + b }} {% endfor %}", ctx, "3 7 "},
        {"{% for a, b in [[1, 2, 3]] %}{% endfor %}", ctx, "ERR invalid operation: too many values to unpack"},
        {"{% for x in 5 %}{% endfor %}", ctx, "ERR not iterable: 'int' object is not iterable (line 1)"},
        {"{% for x in xs %}{% set y = x %}{% endfor %}[{{ y }}]", ctx, "[]"},
        {"{% for x in xs %}{% for y in xs %}{% if y == 2 %}{% break %}{% endif %}{{ x }}{{ y }} {% endfor %}{% endfor %}",
         ctx, "11 21 31 "},
        {"{% break %}", ctx, "ERR syntax error: 'break' outside of a loop"},
        {R"({% for n in tree recursive %}{{ n.name }}{% if n.kids %}({{ loop(n.kids) }}){% endif %}{% endfor %})",
         R"({"tree":[{"name":"a","kids":[{"name":"b","kids":[{"name":"c"}]}]},{"name":"d"}]})", "a(b(c))d"},
        {R"({% for n in tree recursive %}{{ loop.depth }}{% if n.kids %}{{ loop(n.kids) }}{% endif %}{% endfor %})",
         R"({"tree":[{"kids":[{"kids":[{}]}]}]})", "123"},
    });
}

// An if opens no scope, so a variable set in it is visible afterwards. A for does open one, which
// is why a value that must outlive the loop goes through a namespace: total runs 0, 1, 3, 6. A
// template's own set wins over a context value of the same name.
TEST(JinjaStatements, Set) {
    // Attribute assignment works on a namespace but not on a plain value such as an int, and a
    // namespace cannot be stored inside itself because its attributes hold data only.
    check_rows({
        {"{% set x = 5 %}{{ x }}", "", "5"},
        {"{% set a, b = 1, 2 %}{{ a }}{{ b }}", "", "12"},
        {"{% set x %}inner {{ 1 + 1 }}{% endset %}[{{ x }}]", "", "[inner 2]"},
        {"{% set x | upper %}abc{% endset %}{{ x }}", "", "ABC"},
        {"{% set name = 'shadow' %}{{ name }}", R"({"name":"ctx"})", "shadow"},
        {"{% if true %}{% set x = 1 %}{% endif %}{{ x }}", "", "1"},
        {"{% set ns = namespace(found=false) %}{% for x in [1,2,3] %}{% if x == 2 %}{% set ns.found = true %}{% endif %}{% endfor %}{{ ns.found }}",
         "", "true"},
        {"{% set ns = namespace(total=0) %}{% for x in [1,2,3] %}{% set ns.total = ns.total + x %}{% endfor %}{{ ns.total }}",
         "", "6"},
        {"{% set x = 1 %}{% set x.y = 2 %}", "", "ERR invalid operation: cannot assign attribute on a 'int' value"},
        {"{% set ns = namespace() %}{% set ns.me = ns %}", "", "ERR invalid operation: a namespace attribute holds data only"},
        {"{% set x = [1, 2] %}{% set x = x + [3] %}{{ x }}", "", "[1, 2, 3]"},
    });
}

// An argument left out without a default renders as nothing, giving [1|]. Extra arguments are an
// error for a macro that takes fewer, yet the macro whose body reads varargs and kwargs collects
// them. Arguments given to caller() arrive as the parameters of the call block, so each item is
// wrapped in turn.
TEST(JinjaStatements, MacrosAndCall) {
    // A macro returns text, so fact needs the int filter, which binds tighter than the
    // multiplication: fact(4) gives "24", int makes it 24, and 5 * 24 is 120.
    check_rows({
        {"{% macro hi(name, greeting='Hello') %}{{ greeting }}, {{ name }}!{% endmacro %}{{ hi('Bob') }} {{ hi('Al', greeting='Yo') }}",
         "", "Hello, Bob! Yo, Al!"},
        {"{% macro m(a, b) %}[{{ a }}|{{ b }}]{% endmacro %}{{ m(1) }}", "", "[1|]"},
        {"{% macro m(a) %}{{ a }}{% endmacro %}{{ m(1, 2) }}", "", "ERR too many arguments: macro 'm' takes not more than 1"},
        {"{% macro m() %}{{ varargs }}{{ kwargs }}{% endmacro %}{{ m(1, 2, k=3) }}", "", R"([1, 2]{"k": 3})"},
        {"{% macro m(a) %}{% endmacro %}{{ m(b=1) }}", "", "ERR bad argument: macro 'm' takes no keyword argument 'b'"},
        {"{% macro wrap(tag) %}<{{ tag }}>{{ caller() }}</{{ tag }}>{% endmacro %}{% call wrap('b') %}bold{% endcall %}",
         "", "<b>bold</b>"},
        {"{% macro each(xs) %}{% for x in xs %}{{ caller(x) }}{% endfor %}{% endmacro %}{% call(item) each([1,2]) %}<{{ item }}>{% endcall %}",
         "", "<1><2>"},
        {"{% set p = '!' %}{% macro shout(s) %}{{ s | upper }}{{ p }}{% endmacro %}{{ shout('hey') }}", "", "HEY!"},
        {"{% macro fact(n) %}{% if n <= 1 %}1{% else %}{{ n * fact(n - 1) | int }}{% endif %}{% endmacro %}{{ fact(5) }}",
         "", "120"},
        {"{% macro m() %}x{% endmacro %}{{ m.name }} {{ m }}", "", "m <macro m>"},
    });
}

// A filter block renders its body first and then applies the filters from left to right: banana
// becomes bonono, then BONONO. The value in a with is worked out before the new name takes effect,
// so x = x + 1 reads the outer 1, prints 2 inside and leaves 1 outside.
TEST(JinjaStatements, FilterWithBlockInclude) {
    // The default environment finds none of the named templates, so include, import and extends
    // report that. With ignore missing, the include yields nothing and rendering goes on.
    check_rows({
        {"{% filter upper %}hello {{ 'you' }}{% endfilter %}", "", "HELLO YOU"},
        {"{% filter replace('a', 'o') | upper %}banana{% endfilter %}", "", "BONONO"},
        {"{% with a = 1, b = 2 %}{{ a + b }}{% endwith %}[{{ a }}]", "", "3[]"},
        {"{% set x = 1 %}{% with x = x + 1 %}{{ x }}{% endwith %}{{ x }}", "", "21"},
        {"{% block content %}inline{% endblock %}", "", "inline"},
        {"{% include 'other.html' %}", "", "ERR template not found: 'other.html'"},
        {"{% include 'other.html' ignore missing %}ok", "", "ok"},
        {"{% import 'forms.html' as forms %}", "", "ERR template not found"},
        {"{% extends 'base.html' %}", "", "ERR template not found"},
        {"{% autoescape true %}x{% endautoescape %}", "", "ERR syntax error: unknown tag 'autoescape'"},
    });
}

// next() returns the current item and then moves on, so after a, b, a the current one is b. A
// joiner returns nothing on its first call and the separator on later ones, which puts commas only
// between items. range leaves out its stop value in both directions and refuses a step of zero.
TEST(JinjaStatements, GlobalsCyclerJoiner) {
    check_rows({
        {"{% set c = cycler('a', 'b') %}{{ c.next() }}{{ c.next() }}{{ c.next() }}{{ c.current }}", "", "abab"},
        {"{% set j = joiner(', ') %}{% for x in [1,2,3] %}{{ j() }}{{ x }}{% endfor %}", "", "1, 2, 3"},
        {"{{ range(5, 0, -2) }} {{ range(0) }} {{ range(2, 2) }}", "", "[5, 3, 1] [] []"},
        {"{{ range(1, 2, 0) }}", "", "ERR bad argument: range() step must not be zero"},
        {"{{ dict({'a': 1}, b=2) }} {{ dict([['k', 'v']]) }}", "", R"({"a": 1, "b": 2} {"k": "v"})"},
        {"{% set ns = namespace(a=1) %}{{ ns.a }} {{ ns }}", "", R"(1 <namespace {"a": 1}>)"},
        {"{{ range }}", "", "<function range>"},
        {"{% set r = range %}{{ r(2) }}", "", "[0, 1]"},
    });
}
