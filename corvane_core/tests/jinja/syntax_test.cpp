// Template syntax: delimiters, whitespace control, literals, access and
// operators.
#include "jinja/jinja_test_support.hpp"

using corvane::jinja::testing::check_rows;
using corvane::jinja::testing::Row;

// Exactly one line ending is dropped from the end of a template, and \r\n counts as one. The
// nested dict row ends in }} }}, where the first pair closes the two dicts and must not be taken
// for the end of the expression. Delimiters inside a string literal or a raw block are plain text.
TEST(JinjaSyntax, TextAndDelimiters) {
    check_rows({
        {"", "", ""},
        {"plain text", "", "plain text"},
        {"a { b } c {x}", "", "a { b } c {x}"},
        {"Hello {{ name }}!", R"({"name":"World"})", "Hello World!"},
        {"{# comment #}x{# another\nline #}", "", "x"},
        {"a\n", "", "a"},
        {"a\n\n", "", "a\n"},
        {"a\r\n", "", "a"},
        {"{% raw %}{{ not }} {% evaluated %}{% endraw %}", "", "{{ not }} {% evaluated %}"},
        {"{%- raw -%}  {{x}}  {%- endraw -%}", "", "{{x}}"},
        {"{{ '{{' }}", "", "{{"},
        {"{{ {'a': {'b': 1}} }}", "", R"({"a": {"b": 1}})"},
    });
}

// A minus strips all whitespace on its side, newlines included. Without it, the newline after a
// block tag stays: the fourth row keeps both newlines around x and loses only the template's last
// one.
TEST(JinjaSyntax, WhitespaceControl) {
    check_rows({
        {"a  {{- 'b' -}}  c", "", "abc"},
        {"a\n  {%- if true -%}\n  b\n  {%- endif -%}\n  c", "", "abc"},
        {"a  {#- c -#}  b", "", "ab"},
        {"{% if true %}\nx\n{% endif %}\n", "", "\nx\n"},
        {"  {%+ if true %}x{% endif +%}  ", "", "  x  "},
    });
}

// None prints as none on its own but as null inside a list, where strings also get JSON quotes.
// Floats keep a decimal part, so 1e3 prints as 1000.0, and tuples print as lists.
TEST(JinjaSyntax, Literals) {
    check_rows({
        {"{{ 'single' }} {{ \"double\" }}", "", "single double"},
        {R"({{ 'it\'s' }} {{ "say \"hi\"" }})", "", R"(it's say "hi")"},
        {R"({{ 'a\nb' }}|{{ 'tab\there' }}|{{ '\x41\u0434' }}|{{ 'back\\slash' }})", "", "a\nb|tab\there|A\xd0\xb4|back\\slash"},
        {"{{ 'a' 'b' }}", "", "ab"},
        {"{{ 42 }} {{ -7 }} {{ 1_000 }}", "", "42 -7 1000"},
        {"{{ 1.5 }} {{ 1e3 }} {{ 2.0 }} {{ 0.1 }}", "", "1.5 1000.0 2.0 0.1"},
        {"{{ true }} {{ false }} {{ none }}", "", "true false none"},
        {"{{ True }} {{ False }} {{ None }}", "", "true false none"},
        {"{{ [1, 'a', none, true] }}", "", R"([1, "a", null, true])"},
        {"{{ (1, 2) }} {{ () }} {{ (1,) }}", "", "[1, 2] [] [1]"},
        {"{{ {'k': 1, 'a': [2]} }}", "", R"({"k": 1, "a": [2]})"},
        {"{{ [] }}{{ {} }}", "", "[]{}"},
        {"{{ [1, 2,] }}", "", "[1, 2]"},
    });
}

// One missing step renders as nothing, but going a step further is an error that names what was
// missing. An index past the end and an attribute of null also render as nothing.
TEST(JinjaSyntax, VariablesAndAccess) {
    // The object a has a key called items, so a.items[0] shows that a data key wins over the dict
    // method of that name.
    const std::string ctx =
        R"({"a":{"b":{"c":5},"items":[10,20,30],"list":[1,2]},"s":"hello","n":null,"k":"b","i":3})";
    check_rows({
        {"{{ a.b.c }}", ctx, "5"},
        {"{{ a['b']['c'] }}", ctx, "5"},
        {"{{ a[k].c }}", ctx, "5"},
        {"{{ a.items[0] }} {{ a.items[-1] }} {{ a.items.1 }}", ctx, "10 30 20"},
        {"{{ a.items[1:] }} {{ a.items[::-1] }} {{ a.items[:1] }}", ctx, "[20, 30] [30, 20, 10] [10]"},
        {"{{ s[1:3] }} {{ s[::-1] }} {{ s[0] }}", ctx, "el olleh h"},
        {"[{{ missing }}]", ctx, "[]"},
        {"[{{ a.missing }}]", ctx, "[]"},
        {"[{{ n.x }}] [{{ i.x }}] [{{ s.x }}] [{{ a.items[9] }}]", ctx, "[] [] [] []"},
        {"{{ missing.x }}", ctx, "ERR undefined error: 'missing' is undefined (line 1)"},
        {"{{ a.missing.x }}", ctx, "ERR undefined error: 'dict object' has no attribute 'missing' (line 1)"},
        {"{{ missing[0] }}", ctx, "ERR undefined error"},
        {"{{ missing() }}", ctx, "ERR unknown function: no function named 'missing'"},
    });
}

// Floor division rounds down, so -7 // 2 is -4 and -7 % 3 is 2, while / gives a float even for 4 /
// 2. Unary minus binds tighter than **, so -2 ** 2 is 4, and ** groups from the left: 2 ** 3 ** 2
// is 8 ** 2, or 64. A chained comparison needs every link to hold, so 3 > 2 > 2 is false.
TEST(JinjaSyntax, Operators) {
    check_rows({
        {"{{ 1 + 2 }} {{ 5 - 7 }} {{ 2 * 3 }} {{ 7 / 2 }} {{ 7 // 2 }} {{ 7 % 3 }} {{ 2 ** 10 }}", "",
         "3 -2 6 3.5 3 1 1024"},
        {"{{ -7 // 2 }} {{ -7 % 3 }} {{ 7.5 // 2 }} {{ 1 + 1.5 }} {{ 4 / 2 }}", "", "-4 2 3.0 2.5 2.0"},
        {"{{ 'a' + 'b' }} {{ 'ab' * 3 }} {{ [1] + [2] }} {{ [0] * 2 }}", "", "ab ababab [1, 2] [0, 0]"},
        {"{{ 1 ~ 'a' ~ none ~ true ~ missing }}", "", "1anonetrue"},
        {"{{ 1 == 1.0 }} {{ 1 != 2 }} {{ 1 < 2 }} {{ 2 <= 2 }} {{ 3 > 2 }} {{ 2 >= 3 }}", "",
         "true true true true true false"},
        {"{{ 'a' < 'b' }} {{ [1, 2] < [1, 3] }} {{ 1 < 2 < 3 }} {{ 3 > 2 > 2 }}", "", "true true true false"},
        {"{{ true and 'x' }} {{ 0 or 'y' }} {{ not 0 }} {{ not 1 and 2 }}", "", "x y true false"},
        {"{{ 'b' in 'abc' }} {{ 2 in [1, 2] }} {{ 'k' in {'k': 1} }} {{ 3 not in [1] }}", "",
         "true true true true"},
        {"{{ 'yes' if 1 else 'no' }} {{ 'yes' if 0 else 'no' }} [{{ 'yes' if 0 }}]", "", "yes no []"},
        {"{{ (1 + 2) * 3 }} {{ 1 + 2 * 3 }} {{ -2 ** 2 }} {{ 2 ** 3 ** 2 }}", "", "9 7 4 64"},
        {"{{ 1 / 0 }}", "", "ERR invalid operation: division by zero (line 1)"},
        {"{{ 'a' < 1 }}", "", "ERR invalid operation: '<' not supported between 'str' and 'int'"},
        {"{{ 'a' - 1 }}", "", "ERR invalid operation"},
        {"{{ missing + 1 }}", "", "ERR undefined error: 'missing' is undefined"},
        {"{{ x is defined }} {{ x is not defined }} {{ 6 is divisibleby(3) }} {{ 7 is divisibleby 3 }}", "",
         "false true true false"},
        {"{{ '%s has %d' % ('x', 3) }} {{ '%05.1f' % 3.14159 }}", "", "x has 3 003.1"},
    });
}

// The length given to truncate includes the end mark: 8 leaves 7 characters, "hello w", which is
// cut back to the last space before ~ is added. In -3 | abs the filter receives -3, not 3, or the
// minus would remain.
TEST(JinjaSyntax, FiltersAndCalls) {
    check_rows({
        {"{{ 'abc' | upper }}", "", "ABC"},
        {"{{ 'a b' | replace(' ', '-') | upper }}", "", "A-B"},
        {"{{ 'x' | center(5) }}|", "", "  x  |"},
        {"{{ 'hello world' | truncate(length=8, end='~', leeway=0) }}", "", "hello~"},
        {"{{ -3 | abs }}", "", "3"},
        {"{{ 'a' | nonexistent }}", "", "ERR unknown filter: no filter named 'nonexistent' (line 1)"},
        {"{{ 1 is nonexistent }}", "", "ERR unknown test: no test named 'nonexistent' (line 1)"},
        {"{{ range(3) }} {{ range(1, 7, 2) | list }}", "", "[0, 1, 2] [1, 3, 5]"},
        {"{{ dict(a=1, b=2) }}", "", R"({"a": 1, "b": 2})"},
        {"{{ 'Hi There'.upper() }} {{ ' x '.strip() }} {{ 'a,b'.split(',') }}", "", R"(HI THERE x ["a", "b"])"},
        {"{{ {'a': 1}.get('a') }} {{ {'a': 1}.get('z', 9) }} {{ {'a': 1}.items() | list }}", "", "1 9 [[\"a\", 1]]"},
        {"{{ 'abc'.startswith('ab') }} {{ 'abc'.endswith(('x', 'c')) }}", "", "true true"},
    });
}
