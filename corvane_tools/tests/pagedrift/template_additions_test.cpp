// The additions of the web-fetch tool's template environment.
#include <cstdlib>

#include "corvane/log/log.hpp"
#include "corvane_tools/pagedrift/template_additions.hpp"
#include "jinja/jinja_test_support.hpp"

using corvane::jinja::testing::check_rows;
using corvane::jinja::testing::render_with;
using corvane::jinja::testing::Row;
namespace jinja = corvane::jinja;
namespace pagedrift = corvane::tools::pagedrift;
namespace clog = corvane::log;

namespace {

// Each call builds a fresh environment from four lookup filters, so the tests share no state. A
// FilterSpec here gives the lookup table, the fallback for a value not in it, and whether matching
// ignores case. Two of the names are chosen to clash, one with a filter the additions bring and
// one with a filter of the engine, to pin which side wins.
std::shared_ptr<const jinja::Environment> fetch_env() {
    std::map<std::string, pagedrift::FilterSpec> filters;
    filters["city"] = {{{"Moscow", "MOW"}, {"Saint Petersburg", "LED"}, {"Москва", "MSK"}}, std::string("???"), true};
    // With no fallback a miss hands the input on as it came: 'moscow' differs in case and stays
    // 'moscow', and the number 5 prints as 5.
    filters["exact"] = {{{"Moscow", "MOW"}}, std::nullopt, false};
    // The additions' own slugify wins over this table: 'x' renders as x, not as "lookup".
    filters["slugify"] = {{{"x", "lookup"}}, std::nullopt, false};
    // Here the table wins over the engine's upper and replaces it whole: 'a' gives "from-lookup",
    // while 'b' is a miss and stays b instead of becoming B.
    filters["upper"] = {{{"a", "from-lookup"}}, std::nullopt, false};
    return pagedrift::build_fetch_environment(filters);
}

}  // namespace

// A row holds the template, the JSON context (empty for none) and the expected output, where "ERR"
// marks a failing render. The date rows pin day boundaries in UTC: 86399 is still 01.01.1970,
// 86400 is the next day, and -1 is 31.12.1969, so division must round down and not toward zero.
// Text that is no integer, or one too large, reads as 0 and prints 01.01.1970, while a fraction, a
// list, none or a number out of range prints nothing.
TEST(JinjaFetchAdditions, Filters) {
    // The last rows pin the argument rule: one positional argument is accepted and ignored if it
    // can be iterated, such as a list or a string; a number, a mapping or a keyword argument gives
    // "not iterable", and two arguments give "too many arguments". In the tojson rows a mapping
    // from the JSON context comes out with sorted keys, whereas one written in the template keeps
    // its order, b before a.
    check_rows(fetch_env(), {
        // lookup filters
        {"{{ 'moscow' | city }} {{ 'MOSCOW' | city }} {{ 'москва' | city }} {{ 'Paris' | city }}", "", "MOW MOW MSK ???"},
        {"{{ 'Moscow' | exact }} {{ 'moscow' | exact }} {{ 'Paris' | exact }}", "", "MOW moscow Paris"},
        {"{{ 5 | exact }} [{{ missing | exact }}]", "", "5 []"},
        // replaced by the six / replacing the engine's
        {"{{ 'x' | slugify }} {{ 'a' | upper }} {{ 'b' | upper }}", "", "x from-lookup b"},
        // tojson
        {R"({{ s | tojson }})", R"({"s":"a\"<"})", R"("a\"<")"},
        {"{{ m | tojson }}", R"({"m":{"b":[1,2.5,null,true],"a":"é"}})", R"({"a":"é","b":[1,2.5,null,true]})"},
        {"{{ {'b': 1, 'a': 2} | tojson }} {{ missing | tojson }} {{ none | tojson }}", "", R"({"b":1,"a":2} null null)"},
        {"[{{ range | tojson }}]", "", "[]"},
        {"{{ 'x' | tojson is escaped }}", "", "false"},
        // slugify
        {"{{ 'Hello, World!' | slugify }} {{ 'Привет Мир' | slugify }} {{ 'a--b' | slugify }}", "",
         "hello__world_ привет_мир a__b"},
        // transliterate, strip_html
        {"{{ 'Москва Сити' | transliterate }} {{ '<p>a</p><p>b</p>' | strip_html }}", "", "moskva-city a b"},
        // urlencode
        {"{{ 'a b&c/d~д' | urlencode }}", "", "a%20b%26c%2Fd~%D0%B4"},
        // fromunixtime
        {"{{ 0 | fromunixtime }} {{ 86399 | fromunixtime }} {{ 86400 | fromunixtime }} {{ -1 | fromunixtime }}", "",
         "01.01.1970 01.01.1970 02.01.1970 31.12.1969"},
        {"{{ '1700000000' | fromunixtime }} {{ '12a' | fromunixtime }} {{ true | fromunixtime }} {{ 86400.0 | fromunixtime }}", "",
         "14.11.2023 01.01.1970 01.01.1970 02.01.1970"},
        {"[{{ none | fromunixtime }}][{{ 1.5 | fromunixtime }}][{{ missing | fromunixtime }}][{{ [1] | fromunixtime }}]", "", "[][][][]"},
        {"[{{ 99999999999999 | fromunixtime }}][{{ '+86400' | fromunixtime }}][{{ ' 1' | fromunixtime }}][{{ '' | fromunixtime }}]", "",
         "[][02.01.1970][01.01.1970][01.01.1970]"},
        {"[{{ 99999999999999999999 | fromunixtime }}][{{ '99999999999999999999' | fromunixtime }}]", "", "[][01.01.1970]"},
        // argument rules
        {"{{ 'x' | slugify([1, 2]) }} {{ 'x' | urlencode('ab') }}", "", "x x"},
        {"{{ 'x' | slugify(1) }}", "", "ERR not iterable"},
        {"{{ 'x' | slugify({'a': 1}) }}", "", "ERR not iterable"},
        {"{{ 'x' | slugify(k=1) }}", "", "ERR not iterable"},
        {"{{ 'x' | tojson([], []) }}", "", "ERR too many arguments"},
        {"{{ 'x' | city([], 1) }}", "", "ERR too many arguments"},
        {"{{ 'x' | fromunixtime(5) }}", "", "ERR not iterable"},
    });
}

// env_var reads the process environment, so the test sets and unsets its own variables before it
// renders and removes them at the end.
TEST(JinjaFetchAdditions, EnvVar) {
    // The capture has to exist before the first render, because the record counts below cover what
    // is logged while it lives.
    clog::ScopedCapture capture;
    ::setenv("CORVANE_JINJA_TEST_SET", "secret-value", 1);
    ::unsetenv("CORVANE_JINJA_TEST_UNSET");
    auto env = fetch_env();
    EXPECT_EQ(render_with(env, "{{ env_var('CORVANE_JINJA_TEST_SET') }}"), "secret-value");
    // A variable that is set is read without a log record.
    EXPECT_EQ(capture->records().size(), 0u);
    EXPECT_EQ(render_with(env, "[{{ env_var('CORVANE_JINJA_TEST_UNSET') }}]"), "[]");
    // The same lookup is repeated on purpose: the warning comes once per reference and is not
    // suppressed after the first, hence the two records expected below.
    EXPECT_EQ(render_with(env, "[{{ env_var('CORVANE_JINJA_TEST_UNSET') }}]"), "[]");
    const std::string message = pagedrift::env_var_unset_message("CORVANE_JINJA_TEST_UNSET");
    // The escaped bytes are the UTF-8 form of an em dash.
    EXPECT_EQ(message, "env_var('CORVANE_JINJA_TEST_UNSET') is referenced but not set \xE2\x80\x94 the value is empty");
    auto found = capture->find(message);
    // A fatal check, since the next lines index into the result.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].level, clog::Level::Warn);
    EXPECT_EQ(found[0].target, "corvane_tools::pagedrift::fetch");
    ::setenv("CORVANE_JINJA_TEST_BAD_UTF8", "\xff\xfe", 1);
    // A value that is not valid UTF-8 renders as empty text, like an unset one, and does not fail
    // the template.
    EXPECT_EQ(render_with(env, "[{{ env_var('CORVANE_JINJA_TEST_BAD_UTF8') }}]"), "[]");
    // The function takes exactly one positional argument; even the plausible keyword name is
    // refused.
    check_rows(env, {
        {"{{ env_var('A', 'B') }}", "", "ERR too many arguments"},
        {"{{ env_var() }}", "", "ERR missing argument"},
        {"{{ env_var(name='A') }}", "", "ERR bad argument"},
    });
    ::unsetenv("CORVANE_JINJA_TEST_SET");
    ::unsetenv("CORVANE_JINJA_TEST_BAD_UTF8");
}
