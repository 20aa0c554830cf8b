/*
 * Exercises the helpers around a tool call: cutting long text, checking a value against a JSON
 * schema, deciding who may call a tool, and remembering recent results. Each test calls its helper
 * directly with small inputs on both sides of a limit, with no kernel or running tool involved.
 * The first two helpers report through their return value: truncation says whether it cut the
 * string in place, and validation gives back a problem text or nothing.
 */
#include <gtest/gtest.h>

#include "corvane/util/json.hpp"
#include "corvane/values/tool.hpp"

using namespace corvane;

TEST(TruncateChars, CutsByCharactersAndAppendsNotice) {
    std::string exact(50000, 'a');
    // The limit is inclusive: exactly 50000 characters pass untouched, and one more triggers the
    // cut.
    EXPECT_FALSE(kernel::truncate_chars(exact, 50000));
    EXPECT_EQ(exact.size(), 50000u);

    std::string over(50001, 'a');
    EXPECT_TRUE(kernel::truncate_chars(over, 50000));
    // The start_char offered equals the number of characters shown, because positions count from
    // zero: characters 0 to 49999 were given, so 50000 is the next.
    EXPECT_EQ(over, std::string(50000, 'a') +
                        "\n\n[TRUNCATED: showing first 50000 of 50001 chars. To continue, call this tool again with "
                        "start_char=50000]");

    std::string wide;
    // This makes 90000 bytes but 30000 characters, so a limit applied to bytes would wrongly cut
    // it.
    for (int i = 0; i < 30000; ++i) wide += "\xe2\x82\xac";  // three bytes each
    EXPECT_FALSE(kernel::truncate_chars(wide, 50000));

    std::string any(100, 'x');
    // A limit of 0 means no limit, not an empty result.
    EXPECT_FALSE(kernel::truncate_chars(any, 0));

    std::string cyr = "\xd0\xb0\xd0\xb1\xd0\xb2";  // three two-byte letters
    // Two characters are four bytes here; a cut after two bytes would keep a single letter.
    EXPECT_TRUE(kernel::truncate_chars(cyr, 2));
    EXPECT_TRUE(cyr.starts_with("\xd0\xb0\xd0\xb1\n\n[TRUNCATED: showing first 2 of 3 chars."));
}

TEST(ValidateAgainstSchema, ProblemsAndCompileErrors) {
    Json schema = Json::parse(R"({"type":"object","required":["reason"],"properties":{"n":{"type":"integer"}}})");
    EXPECT_FALSE(kernel::validate_against_schema(schema, Json::parse(R"({"reason":"ok","n":3})")));

    auto missing = kernel::validate_against_schema(schema, Json::object());
    ASSERT_TRUE(missing);
    // The text before the colon is the JSON Pointer of the failing value. It is empty for the root
    // object, which is where "reason" is missing.
    EXPECT_TRUE(missing->starts_with(": ")) << *missing;

    auto nested = kernel::validate_against_schema(schema, Json::parse(R"({"reason":"x","n":"three"})"));
    ASSERT_TRUE(nested);
    EXPECT_TRUE(nested->find("/n: ") != std::string::npos) << *nested;

    Json many = Json::parse(R"({"type":"array","items":{"type":"string"}})");
    auto seven = kernel::validate_against_schema(many, Json::parse("[1,2,3,4,5,6,7]"));
    ASSERT_TRUE(seven);
    // Problems are joined by "; ", so their number is the separators plus one. Seven wrong items
    // yield five parts, as the report is capped.
    std::size_t parts = 1;
    for (std::size_t pos = 0; (pos = seven->find("; ", pos)) != std::string::npos; pos += 2) ++parts;
    EXPECT_EQ(parts, 5u) << *seven;

    Json escaped = Json::parse(R"({"properties":{"a/b~c":{"type":"string"}}})");
    auto esc = kernel::validate_against_schema(escaped, Json::parse(R"({"a/b~c":1})"));
    ASSERT_TRUE(esc);
    // JSON Pointer writes "~" as "~0" and "/" as "~1", so the key a/b~c shows up as a~1b~0c.
    EXPECT_TRUE(esc->find("/a~1b~0c: ") != std::string::npos) << *esc;

    // A schema that does not compile is reported through the same return value, told apart by its
    // prefix.
    auto bad = kernel::validate_against_schema(Json::parse(R"({"type":"nonsense"})"), Json::object());
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->starts_with("invalid output_schema: ")) << *bad;
}

TEST(ToolAccess, PolicyRules) {
    ToolRegistry reg;
    // The handlers are null because the access check reads the policy alone. "open" has no policy
    // and admits everyone, whereas the empty allow list of "none" admits nobody; an unregistered
    // tool is refused too.
    reg["open"] = RegisteredTool{{"open", "", Json::object(), {}}, {}, nullptr, {}};
    reg["allow"] = RegisteredTool{{"allow", "", Json::object(), {}}, {ToolAccessPolicy::AllowList{{"abc"}}}, nullptr, {}};
    reg["none"] = RegisteredTool{{"none", "", Json::object(), {}}, {ToolAccessPolicy::AllowList{}}, nullptr, {}};
    reg["deny"] = RegisteredTool{{"deny", "", Json::object(), {}}, {ToolAccessPolicy::DenyList{{"abc"}}}, nullptr, {}};
    struct Case {
        const char* tool;
        const char* caller;
        bool allowed;
    } cases[] = {{"open", "x", true},   {"missing", "x", false}, {"allow", "abc", true}, {"allow", "x", false},
                 {"none", "abc", false}, {"deny", "abc", false},  {"deny", "x", true}};
    for (const auto& c : cases) EXPECT_EQ(tool_access_allows(reg, c.tool, c.caller), c.allowed) << c.tool << c.caller;
}

TEST(ToolResultHistory, QueryNewestFirstPerTool) {
    ToolResultHistory h;
    EXPECT_TRUE(h.query("s", "A", 5).empty());
    // The content is the name plus the number of results already held for it, counted before the
    // new one is recorded: A0, B0, A1, A2. The newest two for A are therefore A2 and A1.
    for (const char* name : {"A", "B", "A", "A"}) h.record("s", name, ToolResult::ok(std::string(name) + std::to_string(h.query("s", name, 64).size())));
    auto two = h.query("s", "A", 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].result.content, "A2");
    EXPECT_EQ(two[1].result.content, "A1");
    EXPECT_EQ(h.query("s", "A", 10).size(), 3u);
    EXPECT_TRUE(h.query("s", "A", 0).empty());
    // Tool names are compared with case, so "a" does not find the results of "A".
    EXPECT_TRUE(h.query("s", "a", 10).empty());

    // 70 results go in and 64 are kept per tool and session, so 0 to 5 fall out and 6 is the
    // oldest left.
    for (int i = 0; i < 70; ++i) h.record("t", "X", ToolResult::ok(std::to_string(i)));
    auto all = h.query("t", "X", 100);
    ASSERT_EQ(all.size(), 64u);
    EXPECT_EQ(all.front().result.content, "69");
    EXPECT_EQ(all.back().result.content, "6");
    h.remove_session("t");
    EXPECT_TRUE(h.query("t", "X", 100).empty());
}
