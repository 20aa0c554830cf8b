#include <gtest/gtest.h>

#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "script_engine/rhai/bridge_support.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using testkit::expect_both;
using testkit::js_throws;
using testkit::outcome;
using testkit::rhai_eval;
using testkit::rhai_throws;

// The functions whose work both languages share give the same results.
TEST(RhaiTextFns, SharedWithJavaScript) {
    struct Case {
        const char* expression;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"urlencode(\"a b&c/\u00e9\")", R"("a%20b%26c%2F%C3%A9")"},
             {"url_encode(\"-._~AZaz09\")", R"("-._~AZaz09")"},
             {"urldecode(\"%41%4a%4A\")", R"("AJJ")"},
             {"url_decode(\"100%\")", R"("100%")"},
             {"urldecode(\"%4\")", R"("%4")"},
             {"urldecode(\"%zz\")", R"("%zz")"},
             {"urldecode(\"a+b\")", R"("a+b")"},
             {"ord(\"\")", "-1"},
             {"ord(\"abc\")", "97"},
             {"ord(\"\U0001F600!\")", "128512"},
             {"chr(65)", R"("A")"},
             {"chr(4294967361)", R"("A")"},
             {"chr(-1)", R"("")"},
             {"chr(55296)", R"("")"},
             {"chr(1114112)", R"("")"},
             {"matches(\"abc\", \"b\")", "true"},
             {"matches(\"abc\", \"^b\")", "false"},
             {"matches(\"abc\", \"(\")", "false"},
             {"matches(\"ABC\", \"(?i)b\")", "true"},
             {"matches(\"aa\", \"(a)\\\\1\")", "false"},
             {"replace_re(\"a1b22\", \"[0-9]+\", \"#\")", R"("a#b#")"},
             {"replace_re(\"abc\", \"\", \"-\")", R"("-a-b-c-")"},
             {"replace_re(\"x\", \"(\", \"y\")", R"("x")"},
             {"replace_re(\"2024-05\", \"(?P<y>[0-9]+)-(?P<m>[0-9]+)\", \"$m/$y\")", R"("05/2024")"},
             {"replace_re(\"a\", \"a\", \"$$\")", R"("$")"},
             {"replace_re(\"ab\", \"(a)\", \"${1}x$1a\")", R"("axb")"},
             {"base64_encode(\"hello\")", R"("aGVsbG8=")"},
             {"base64_encode(\"\")", R"("")"},
             {"base64_decode(\"aGVsbG8=\")", R"("hello")"},
             {"extract_script_json(\"<script id=\\\"data\\\">{\\\"a\\\": 1}</script>\", \"data\")", R"({"a":1})"},
             {"extract_script_json(\"<script>x</script><script>[2]</script>\", \"\")", "[2]"},
             {"extract_script_json(\"<SCRIPT>[1]</SCRIPT>\", \"\")", "null"},
             {"extract_script_json(\"<script>[1,\\n2]</script>\", \"\")", "null"},
             {"json_get(\"text\", \"\")", R"("text")"},
             {"json_get(\"text\", \"a\")", "null"},
         }) {
        expect_both(c.expression, c.expected);
    }
    for (const auto& [statement, message] : std::vector<std::pair<std::string, std::string>>{
             {"base64_decode(\"aGVsbG8\")", "base64_decode: Invalid padding"},
             {"base64_decode(\"/w==\")", "base64_decode: not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
         }) {
        EXPECT_EQ(rhai_throws(statement), message) << statement;
        EXPECT_EQ(js_throws(statement), message) << statement;
    }
    EXPECT_TRUE(rhai_throws("base64_decode(\"aGVs\\nbG8=\")") == "base64_decode: Invalid symbol 10, offset 4.");
}

TEST(RhaiTextFns, RhaiForms) {
    struct Case {
        const char* expression;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"let m = #{a: [10, 20]}; [json_get(m, \"/a/1\"), json_get(m, \"a/1\"), json_get(m, \"a//1/\"), "
              "json_get(m, \"a/+1\")]",
              "[20,20,20,20]"},
             {"let m = #{a: [10, 20]}; [json_get(m, \"a/2\"), json_get(m, \"a/-1\"), json_get(m, \"a/x\")]",
              "[null,null,null]"},
             {"let m = #{a: 1, \"a.b\": 2}; [json_get(m, \"\"), json_get(m, \"/\"), json_get(m, \"a.b\")]",
              R"([{"a":1,"a.b":2},{"a":1,"a.b":2},2])"},
             {"json_get([blob(1)], \"0\")", "null"},
             {"type_of(extract_script_json(\"\", \"\"))", "\"()\""},
             {"join([], \",\")", R"("")"},
             {"join([\"x\"], \",\")", R"("x")"},
             {"join([1.5, [1, \"a\"], #{k: 'c'}], \"|\")", R"("1.5|[1, \"a\"]|#{\"k\": 'c'}")"},
             {"sleep_ms(-5)", "null"},
             {"let t = now(); [t.len() >= 25, t.ends_with(\"+00:00\"), t[4], t[10]]",
              R"([true,true,"-","T"])"},
         }) {
        EXPECT_EQ(outcome(rhai_eval(c.expression)), c.expected) << c.expression;
    }
}

TEST(RhaiTextFns, EnvVarWarnsUnderTheBridgeTarget) {
    platform::ScopedEnv env;
    env.set("CORVANE_RHAI_SET", "v").set("CORVANE_RHAI_EMPTY", "").unset("CORVANE_RHAI_UNSET");
    log::ScopedCapture logs;
    EXPECT_EQ(outcome(rhai_eval("[env_var(\"CORVANE_RHAI_SET\"), env_var(\"CORVANE_RHAI_EMPTY\"), "
                                "env_var(\"CORVANE_RHAI_UNSET\")]")),
              R"(["v","",""])");
    const std::string message = "env_var('CORVANE_RHAI_UNSET') is referenced but not set \xE2\x80\x94 the value is empty";
    auto records = logs->find(message);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].target, "corvane_core::script_engine::rhai");
    EXPECT_EQ(logs->count("env_var('CORVANE_RHAI_EMPTY') is referenced but not set \xE2\x80\x94 the value is empty"), 0u);
}
