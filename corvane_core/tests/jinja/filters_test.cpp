// The engine's own filters.
#include "jinja/jinja_test_support.hpp"

using corvane::jinja::testing::check_rows;
using corvane::jinja::testing::Row;

// Pipes literals or context values through the built-in filters and compares the text that comes
// out. Since results pass through the display form, lists appear in JSON style and floats keep
// their ".0", which also shows the type a filter returned. Rows expecting "ERR" pin the refusal of
// bad arguments next to the normal results.
TEST(JinjaFilters, Text) {
    // An odd space left by center goes to the right: 'abc' in 6 gets one before and two after. In
    // truncate the "..." counts towards the length: 9 leaves room for "foo ba", which is cut back
    // to "foo" unless the second argument allows splitting words. 'foo bar' passes truncate(5)
    // whole because the default leeway covers its two extra characters. By default indent skips
    // the first line and blank ones.
    check_rows({
        {"{{ 'hello WORLD' | capitalize }}", "", "Hello world"},
        {"{{ 'hello big-world (x)' | title }}", "", "Hello Big-World (X)"},
        {"{{ 'ÄbC' | lower }} {{ 'straße' | upper }} {{ 'ПРИВЕТ' | lower }}", "", "äbc STRASSE привет"},
        {"[{{ 'ab' | center(6) }}] [{{ 'abc' | center(6) }}] [{{ 'abc' | center(2) }}]", "", "[  ab  ] [ abc  ] [abc]"},
        {"{{ '%s-%03d' | format('a', 7) }} {{ '%(x)s!' | format(x='y') }}", "", "a-007 y!"},
        {"{{ '%d' | format('a') }}", "", "ERR bad argument"},
        {"{{ 'a\nb\n\nc' | indent }}", "", "a\n    b\n\n    c"},
        {"{{ 'a\nb' | indent(2, true) }}|{{ 'a\n\nb' | indent('> ', blank=true) }}", "", "  a\n  b|a\n> \n> b"},
        {"{{ 'aaa' | replace('a', 'b', 2) }} {{ 'ab' | replace('', '-') }}", "", "bba -a-b-"},
        {"{{ 'a b  c' | split }} {{ 'a,b,c' | split(',', 1) }}", "", R"(["a", "b", "c"] ["a", "b,c"])"},
        {"{{ 42 | string }}{{ none | string }}", "", "42none"},
        {"[{{ '  x  ' | trim }}] [{{ 'xxhixx' | trim('x') }}]", "", "[x] [hi]"},
        {"{{ 'foo bar baz qux' | truncate(9, leeway=0) }}", "", "foo..."},
        {"{{ 'foo bar baz qux' | truncate(9, true, leeway=0) }}", "", "foo ba..."},
        {"{{ 'foo bar' | truncate(5) }}", "", "foo bar"},
        {"{{ 'one, two-three four' | wordcount }}", "", "4"},
        {"{{ 'aaa bbb ccc ddd' | wordwrap(7) }}", "", "aaa bbb\nccc ddd"},
        {"{{ 'abcdefghij' | wordwrap(4, wrapstring='|') }}", "", "abcd|efgh|ij"},
        {"{{ 'abcdefghij x' | wordwrap(4, false) }}", "", "abcdefghij\nx"},
    });
}

TEST(JinjaFilters, SequencesAndMaps) {
    // The data is chosen to tell orders apart: names and keys mix upper and lower case, and two
    // users share a city, so that a second sort key has something to decide.
    const std::string ctx = R"({"users":[{"name":"bob","age":30,"city":"Oslo"},{"name":"Al","age":25,"city":"Rome"},{"name":"cy","age":35,"city":"Oslo"}],
        "m":{"b":2,"A":3,"c":1},"xs":[3,1,2]})";
    // Sorting ignores case unless told otherwise, and 'city,age' compares the city first: bob
    // (Oslo, 30), cy (Oslo, 35), then Al. Of 'a' and 'A', unique keeps the one seen first.
    // batch(2) fixes the size of the groups, slice(2) their number: five items give 2+2+1 and 3+2.
    // A group from groupby can be read by field or unpacked as a pair. default replaces a missing
    // value but not none, unless its second argument is true.
    check_rows({
        {"{{ xs | first }} {{ xs | last }} {{ 'abc' | first }} [{{ [] | first }}]", ctx, "3 2 a []"},
        {"{{ xs | length }} {{ 'héllo' | length }} {{ m | count }} {{ missing | length }}", ctx, "3 5 3 0"},
        {"{{ xs | sort }} {{ xs | sort(reverse=true) }} {{ ['b', 'A', 'c'] | sort }} {{ ['b', 'A'] | sort(case_sensitive=true) }}",
         ctx, R"([1, 2, 3] [3, 2, 1] ["A", "b", "c"] ["A", "b"])"},
        {"{{ users | sort(attribute='age') | map(attribute='name') | join(',') }}", ctx, "Al,bob,cy"},
        {"{{ users | sort(attribute='city,age') | map(attribute='name') | join(',') }}", ctx, "bob,cy,Al"},
        {"{{ [1, 'a'] | sort }}", ctx, "ERR invalid operation"},
        {"{{ xs | join('-') }} {{ users | join(', ', attribute='name') }}", ctx, "3-1-2 bob, Al, cy"},
        {"{{ xs | reverse }} {{ 'abc' | reverse }}", ctx, "[2, 1, 3] cba"},
        {"{{ xs | min }} {{ xs | max }} {{ ['b', 'A', 'c'] | max }} {{ users | max(attribute='age') | attr('name') }}", ctx,
         "1 3 c cy"},
        {"{{ xs | sum }} {{ users | sum(attribute='age') }} {{ [1.5, 2] | sum(start=1) }}", ctx, "6 90 4.5"},
        {"{{ [1, 2, 1, 'a', 'A'] | unique }} {{ ['a', 'A'] | unique(case_sensitive=true) }}", ctx,
         R"([1, 2, "a"] ["a", "A"])"},
        {"{{ m | dictsort }} {{ m | dictsort(by='value', reverse=true) }}", ctx,
         R"([["A", 3], ["b", 2], ["c", 1]] [["A", 3], ["b", 2], ["c", 1]])"},
        {"{{ m | items | list }}", ctx, R"([["A", 3], ["b", 2], ["c", 1]])"},
        {"{{ 'ab' | list }} {{ m | list }}", ctx, R"(["a", "b"] ["A", "b", "c"])"},
        {"{{ [1,2,3,4,5] | batch(2) }} {{ [1,2,3] | batch(2, 0) }}", ctx, "[[1, 2], [3, 4], [5]] [[1, 2], [3, 0]]"},
        {"{{ [1,2,3,4,5] | slice(2) }} {{ [1,2,3] | slice(2, 'x') }}", ctx, R"([[1, 2, 3], [4, 5]] [[1, 2], [3, "x"]])"},
        {"{% for g in users | groupby('city') %}{{ g.grouper }}:{{ g.list | map(attribute='name') | join('+') }};{% endfor %}",
         ctx, "Oslo:bob+cy;Rome:Al;"},
        {"{% for city, people in users | groupby('city') %}{{ city }}={{ people | length }} {% endfor %}", ctx,
         "Oslo=2 Rome=1 "},
        {"{{ ['a', 'b'] | map('upper') | list }} {{ [1.6, 2.2] | map('round') | list }}", ctx, R"(["A", "B"] [2.0, 2.0])"},
        {"{{ users | map(attribute='zip', default='-') | join }}", ctx, "---"},
        {"{{ xs | select('odd') | list }} {{ xs | reject('odd') | list }} {{ [0, 1, '', 'x'] | select | list }}", ctx,
         R"([3, 1] [2] [1, "x"])"},
        {"{{ users | selectattr('age', 'gt', 28) | map(attribute='name') | list }}", ctx, R"(["bob", "cy"])"},
        {"{{ users | rejectattr('city', 'equalto', 'Oslo') | map(attribute='name') | list }}", ctx, R"(["Al"])"},
        {"{{ xs | select('>', 1) | list }} {{ xs | select('nosuch') | list }}", ctx, "ERR unknown test"},
        {"{{ users[0] | attr('name') }}", ctx, "bob"},
        {"{{ missing | default('dflt') }} {{ none | default('dflt') }} {{ '' | default('dflt', true) }} {{ 0 | d(5, boolean=true) }}",
         ctx, "dflt none dflt 5"},
        {"{{ 5 | items }}", ctx, "ERR bad argument"},
    });
}

TEST(JinjaFilters, Numbers) {
    // Halves are rounded to the even neighbour: 2.5 gives 2.0, and 1250 to hundreds gives 1200. An
    // integer stays one, so 7 is not shown as 7.0. The first argument of int is the fallback and
    // the second the base: '0x1A' | int(0, 16) is 26, and 'x' | int(7) falls back to 7.
    check_rows({
        {"{{ -4 | abs }} {{ -2.5 | abs }}", "", "4 2.5"},
        {"{{ '3.5' | float }} {{ 'x' | float }} {{ 'x' | float(1.5) }} {{ 2 | float }}", "", "3.5 0.0 1.5 2.0"},
        {"{{ '42' | int }} {{ '4.7' | int }} {{ 'x' | int }} {{ 'x' | int(7) }} {{ 3.9 | int }} {{ true | int }}", "",
         "42 4 0 7 3 1"},
        {"{{ 'ff' | int(base=16) }} {{ '0x1A' | int(0, 16) }} {{ '101' | int(base=2) }}", "", "255 26 5"},
        {"{{ 42.55 | round }} {{ 42.55 | round(1, 'floor') }} {{ 42.51 | round(1, 'ceil') }} {{ 2.5 | round }} {{ 7 | round }}", "",
         "43.0 42.5 42.6 2.0 7"},
        {"{{ 1234 | round(-2) }} {{ 1250 | round(-2) }}", "", "1200 1200"},
        {"{{ 1 | round(0, 'up') }}", "", "ERR bad argument"},
    });
}

TEST(JinjaFilters, MarkupAndEncoding) {
    check_rows({
        {R"({{ '<a href="x">&\'' | escape }})", "", "&lt;a href=&#34;x&#34;&gt;&amp;&#39;"},
        {"{{ '<b>' | e }} {{ '<b>' | safe | e }} {{ '<b>' | safe | forceescape }}", "", "&lt;b&gt; <b> &lt;b&gt;"},
        {"{{ '<p>Hi <b>there</b></p><!-- c -->  &amp; you' | striptags }}", "", "Hi there & you"},
        {"{{ {'class': 'a b', 'id': none, 'data': '<x>'} | xmlattr }}", "", R"( class="a b" data="&lt;x&gt;")"},
        {"{{ {'bad key': 1} | xmlattr }}", "", "ERR bad argument"},
        {"{{ {'b': 1, 'a': [1, 'x']} | tojson }}", "", R"({"a": [1, "x"], "b": 1})"},
        {"{{ '<&>\\'д' | tojson }}", "", R"("\u003c\u0026\u003e\u0027\u0434")"},
        {"{{ [1, {'a': none}] | tojson(2) }}", "", "[\n  1,\n  {\n    \"a\": null\n  }\n]"},
        {"{{ 'a b/c&d' | urlencode }} {{ {'q': 'a b', 'n': 1} | urlencode }} {{ [['k', 'v&']] | urlencode }}", "",
         "a%20b/c%26d q=a+b&n=1 k=v%26"},
        {"{{ 'x' | pprint }} {{ [1] | pprint }}", "", "'x' [1]"},
        {"{{ 'x' | safe is escaped }} {{ 'x' is escaped }}", "", "true false"},
    });
}
