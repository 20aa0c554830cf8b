/*
 * Evaluates JavaScript expressions that call the helper globals for URLs, characters, base64,
 * regular expressions, JSON, time, environment and logging. Most tests are tables run through
 * expect_values, which compares results as JSON text; since JSON has no undefined, such results
 * are compared inside the expression and the table expects true. Errors are checked through
 * js_throws, and a few cases call the C++ functions behind the globals directly. The logging
 * checks read a capture that must exist before the expression runs.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/route/codec.hpp"
#include "corvane/script_engine/host.hpp"
#include "script_engine/js_support.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using testkit::js_eval;
using testkit::js_throws;

namespace {

struct Case {
    // Unescaped twice, by C++ and then by JavaScript: a regex \d is written with four backslashes
    // here.
    std::string expression;
    std::string json;  // the expected value as JSON text
};

// Dumped texts are compared, so a number's written form counts: 7 and 7.0 differ. A failed
// evaluation ends this function, skipping the remaining cases, but not the calling test.
void expect_values(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto r = js_eval(c.expression);
        ASSERT_TRUE(r.ok()) << c.expression << ": " << r.error();
        EXPECT_EQ(r->dump(), Json::parse(c.json).dump()) << c.expression;
    }
}

}  // namespace

// Decoding leaves a plus sign and malformed escapes as they are. Bytes that are not UTF-8 become
// U+FFFD: in %C3%28 the first byte needs a continuation, 28 is an opening bracket, so the result
// is U+FFFD and the bracket.
TEST(UtilGlobals, UrlCodec) {
    expect_values({
        {"urlencode('a b/\\u00fc')", R"("a%20b%2F%C3%BC")"},
        {"url_encode('a b&c/\\u00e9')", R"("a%20b%26c%2F%C3%A9")"},
        {"urlencode('-._~AZaz09')", R"("-._~AZaz09")"},
        {"urldecode('%41%zz+%4')", R"("A%zz+%4")"},
        {"url_decode('%41%4a%4A')", R"("AJJ")"},
        {"urldecode('100%')", R"("100%")"},
        {"urldecode('%FF')", "\"\xEF\xBF\xBD\""},
        {"urldecode('%C3%28')", "\"\xEF\xBF\xBD(\""},
        {"urldecode('a+b')", R"("a+b")"},
    });
}

TEST(UtilGlobals, RouteCodecByteStepAndText) {
    // The literal is split because a hex escape would take the following a as another digit. This
    // step keeps the raw byte FF; url_decode replaces it with U+FFFD.
    EXPECT_EQ(route::percent_decode_bytes("%FFa%2f%2"), std::string("\xFF" "a/%2"));
    EXPECT_EQ(route::url_decode("%FFa"), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(route::url_encode(" "), "%20");
}

// ord reads a whole code point: the surrogate pair D83D DE00 gives 0x1F600, which is 128512. chr
// gives an empty string for a surrogate (55296) and for 1114112, one past the last code point, but
// keeps only the low 32 bits first, so 4294967296 + 65 is A.
TEST(UtilGlobals, CharactersAndBase64) {
    expect_values({
        {"ord('')", "-1"},
        {"ord('\\u20ac and more')", "8364"},
        {"ord('\\ud83d\\ude00')", "128512"},
        {"chr(8364)", "\"\xE2\x82\xAC\""},
        {"chr(55296)", R"("")"},
        {"chr(1114112)", R"("")"},
        {"chr(-1)", R"("")"},
        {"chr(4294967296 + 65)", R"("A")"},
        {"base64_encode('hello')", R"("aGVsbG8=")"},
        {"base64_encode('')", R"("")"},
        {"base64_decode('aGVsbG8=')", R"("hello")"},
    });
    EXPECT_TRUE(js_throws("base64_decode('aGVsbG8')").starts_with("base64_decode: ")) << js_throws("base64_decode('aGVsbG8')");
    EXPECT_TRUE(js_throws("base64_decode('abc')").starts_with("base64_decode: "));
    EXPECT_TRUE(js_throws("base64_decode('aGVs\\nbG8=')").starts_with("base64_decode: "));
    // Well-formed base64 for the single byte FF: it decodes, and then fails as text, hence the
    // longer message.
    EXPECT_TRUE(js_throws("base64_decode('/w==')").starts_with("base64_decode: not valid UTF-8: "))
        << js_throws("base64_decode('/w==')");
}

// An invalid pattern throws nothing: matches gives false and replace_re returns its input.
// Back-references count as no match. In a replacement the longest possible name is taken, so $1a
// means a group called 1a, which does not exist and yields nothing (ab becomes b), while ${1}a
// gives aab.
TEST(UtilGlobals, RegularExpressions) {
    expect_values({
        {"matches('abc', 'b')", "true"},
        {"matches('abc', '^b')", "false"},
        {"matches('abc', '(')", "false"},
        {"matches('ABC', '(?i)b')", "true"},
        {"matches('aa', '(a)\\\\1')", "false"},
        {"matches('x\\ny', 'x.y')", "false"},
        {"matches('\\u0663', '^\\\\d$')", "true"},
        {"matches('\\u00e9', '^\\\\w$')", "true"},
        {"matches('ab', '(?<n>a)b')", "true"},
        {"replace_re('a-b-c', '-', '+')", R"("a+b+c")"},
        {"replace_re('a1b22', '[0-9]+', '#')", R"("a#b#")"},
        {"replace_re('abc', '', '-')", R"("-a-b-c-")"},
        {"replace_re('x', '(', 'y')", R"("x")"},
        {"replace_re('hello world', '(\\\\w+) (\\\\w+)', '$2 $1')", R"("world hello")"},
        {"replace_re('2024-05', '(?P<y>[0-9]+)-(?P<m>[0-9]+)', '$m/$y')", R"("05/2024")"},
        {"replace_re('2024-05', '(?<y>[0-9]+)-(?<m>[0-9]+)', '${m}/${y}')", R"("05/2024")"},
        {"replace_re('ab', '(a)', '$$')", R"("$b")"},
        {"replace_re('ab', '(a)', '$1a')", R"("b")"},
        {"replace_re('ab', '(a)', '${1}a')", R"("aab")"},
        {"replace_re('ab', '(a)', '$9')", R"("b")"},
        {"replace_re('ab', '(a)', 'x$')", R"("x$b")"},
    });
}

// An empty second argument accepts any block, and the first body that parses wins. With 'm' the
// [1] block is passed over, since its tag carries no m, and the one that does holds only blanks.
// Upper-case tags and the body set between line breaks are not found.
TEST(UtilGlobals, ExtractScriptJson) {
    const std::string two = "<script>not json</script><script type=\\\"application/json\\\">{\\\"a\\\": 1}</script>";
    expect_values({
        {"extract_script_json(\"" + two + "\", '')", R"({"a":1})"},
        {"extract_script_json(\"" + two + "\", 'application/json')", R"({"a":1})"},
        {"extract_script_json('<script>\\n{\"a\": 1}\\n</script>', '') === undefined", "true"},
        {"extract_script_json('<SCRIPT>{}</SCRIPT>', '') === undefined", "true"},
        {"extract_script_json('<script id=\"m\">  </script><script>[1]</script>', 'm') === undefined", "true"},
        {"extract_script_json('<script id=\"m\">[2]</script>', 'm')", "[2]"},
    });
}

TEST(UtilGlobals, ExtractScriptJsonNestingLimit) {
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto block = [](const std::string& body) { return "<script>" + body + "</script>"; };
    struct Case {
        std::string html;
        std::optional<Json> expected;
    };
    // An object counts as a level like an array: around 127 brackets it makes 128 and parses,
    // around 128 it makes 129 and is refused.
    const std::vector<Case> cases = {
        {block(nested(128)), Json::parse(nested(128))},
        {block(nested(129)), std::nullopt},
        {block("{\"a\":" + nested(127) + "}"), Json::parse("{\"a\":" + nested(127) + "}")},
        {block("{\"a\":" + nested(128) + "}"), std::nullopt},
        // Too deep is skipped like any body that does not parse: the next block counts.
        {block(nested(129)) + block("[7]"), Json::parse("[7]")},
        // Brackets inside strings are no nesting.
        {block("[\"" + std::string(200, '[') + "\"]"), Json::array({std::string(200, '[')})},
    };
    for (const auto& c : cases) {
        auto got = host_extract_script_json(c.html, "");
        // Stops on a mismatch, so c.expected is dereferenced below only when it holds a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.html.substr(0, 60);
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
    // Through the JavaScript global too.
    expect_values({
        {"extract_script_json('<script>" + nested(129) + "</script>', '') === undefined", "true"},
        {"extract_script_json('<script>" + nested(128) + "</script>', '') !== undefined", "true"},
    });
}

// Empty path segments are skipped, so '' and '///' return the whole value. An array index may
// carry a plus sign but not a minus, and a dot is part of a key, not a separator. A BigInt, which
// state_set rejects with an error, gives undefined here.
TEST(UtilGlobals, JsonGet) {
    const std::string value = "{a: [{b: 7}], 'a.b': 3}";
    expect_values({
        {"json_get(" + value + ", 'a/0/b')", "7"},
        {"json_get(" + value + ", '/a/0/b')", "7"},
        {"json_get(" + value + ", 'a//+0/b')", "7"},
        {"json_get(" + value + ", 'a.b')", "3"},
        {"json_get(" + value + ", 'a/-1/b') === undefined", "true"},
        {"json_get(" + value + ", 'a/1/b') === undefined", "true"},
        {"json_get(" + value + ", 'a/x') === undefined", "true"},
        {"json_get(" + value + ", 'a/+') === undefined", "true"},
        {"json_get(" + value + ", '')", R"({"a":[{"b":7}],"a.b":3})"},
        {"json_get(" + value + ", '///')", R"({"a":[{"b":7}],"a.b":3})"},
        {"json_get({a: [1, 2]}, 'a/1')", "2"},
        {"json_get({a: [1, 2]}, 'missing') === undefined", "true"},
        {"json_get(10n, '') === undefined", "true"},
    });
    EXPECT_EQ(js_throws("json_get({}, 5)"), "Error converting from js 'int' into type 'string'");
}

TEST(UtilGlobals, ClockSleepAndEnvironment) {
    auto now = js_eval("now()");
    ASSERT_TRUE(now.ok());
    const std::string text = now->get<std::string>();
    EXPECT_TRUE(text.ends_with("+00:00")) << text;
    // Index 10 is the character right after a ten-character date such as 2024-05-01.
    EXPECT_EQ(text[10], 'T');

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(*js_eval("sleep_ms(-5)"), Json(nullptr));
    EXPECT_EQ(*js_eval("sleep_ms(20)"), Json(nullptr));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(20));

    platform::ScopedEnv env;
    env.set("CORVANE_SCRIPT_VAR", "value").set("CORVANE_SCRIPT_EMPTY", "").unset("CORVANE_SCRIPT_UNSET");
    log::ScopedCapture logs;
    EXPECT_EQ(*js_eval("env_var('CORVANE_SCRIPT_VAR')"), Json("value"));
    EXPECT_EQ(*js_eval("env_var('CORVANE_SCRIPT_EMPTY')"), Json(""));
    // Has to come before the unset reads: a variable set to an empty string logs nothing, an unset
    // one does.
    EXPECT_TRUE(logs->records().empty());
    // Two reads in one expression must give two warnings: they are not merged per name.
    EXPECT_EQ(*js_eval("env_var('CORVANE_SCRIPT_UNSET') + env_var('CORVANE_SCRIPT_UNSET')"), Json(""));
    auto warnings =
        logs->find("env_var('CORVANE_SCRIPT_UNSET') is referenced but not set \xE2\x80\x94 the value is empty");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].target, "corvane_core::script_engine::js");
}

TEST(UtilGlobals, PrintAndDebugRenderArguments) {
    log::ScopedCapture logs;
    // The comma operator joins both calls into one expression. Strings are printed bare as
    // arguments but quoted inside an array, and a function appears as its source text.
    EXPECT_TRUE(js_eval("(print('a', 1, 2.5, null, [1, 'x'], {k: true}), debug(undefined, function f() {}))").ok());
    EXPECT_EQ(logs->find("a 1 2.5 null [1,\"x\"] {\"k\":true}").size(), 1u);
    EXPECT_EQ(logs->find("undefined function f() {}").size(), 1u);
}
