/*
 * Checks the helpers that lay out report text and write JSON and YAML, against literal results.
 * Shortening counts characters while padding counts terminal columns, so one string can measure
 * differently in the two. The YAML text is also parsed back and compared with the value it came
 * from.
 */
#include <gtest/gtest.h>

#include "common/report_text.hpp"
#include "common/yaml_write.hpp"
#include "corvane/config/config_yaml.hpp"
#include "corvane/config/write.hpp"

namespace corvane::devcli {
namespace {

// The limit leaves out the dots: "жжжж" cut at 3 becomes three letters plus "...", six characters
// in all. Text exactly at the limit stays whole.
TEST(DevCliText, ShortenAndPadCountCharacters) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string shortened;
    } cases[] = {
        {"", 3, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc..."},
        {"жжж", 3, "жжж"},
        {"жжжж", 3, "жжж..."},
        {"a😀b", 2, "a😀..."},
    };
    for (const auto& c : cases) EXPECT_EQ(shorten(c.text, c.limit), c.shortened) << c.text;
}

// The width is a minimum. 路由 takes four columns, so a width of 6 adds two spaces.
TEST(DevCliText, PadFillsTerminalColumns) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string padded;
    } cases[] = {
        {"", 3, "   "},
        {"жж", 4, "жж  "},                    // two bytes each, one column
        {"a → b", 7, "a → b  "},              // arrow: three bytes, one column
        {"╔═╗", 5, "╔═╗  "},                  // box drawing: one column each
        {"路由", 6, "路由  "},                // wide: two columns each
        {"e\xCC\x81", 3, "e\xCC\x81  "},    // a combining mark takes none
        {"路由路由", 6, "路由路由"},          // wider than asked: whole
        {"long text", 4, "long text"},
    };
    for (const auto& c : cases) EXPECT_EQ(pad_right(c.text, c.width), c.padded) << c.text;
}

// A final newline ends the last line and does not open an empty one. The CR of a CRLF is dropped,
// a lone CR stays in its line.
TEST(DevCliText, LinesOfAText) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(text_lines(""), Lines{});
    EXPECT_EQ(text_lines("a"), Lines{"a"});
    EXPECT_EQ(text_lines("a\n"), Lines{"a"});
    EXPECT_EQ(text_lines("a\r\n\nb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(text_lines("\n"), Lines{""});
    EXPECT_EQ(text_lines("a\rb"), Lines{"a\rb"});
}

TEST(DevCliText, PrettyJson) {
    EXPECT_EQ(pretty_json(Json::parse(R"({"b": [], "a": {"d": {}, "c": "Ёж"}})")),
              "{\n  \"a\": {\n    \"c\": \"Ёж\",\n    \"d\": {}\n  },\n  \"b\": []\n}");
    EXPECT_EQ(pretty_json(Json("x")), "\"x\"");
}

TEST(DevCliYaml, BlockStyleSortedAndReadsBack) {
    // Several of the texts would read back as a boolean, number, null, list item or comment if
    // written without quotes.
    const Json value = Json::parse(R"({
        "zeta": 1, "alpha": {"y": [], "x": {}, "list": [1, "two", {"k": null}]},
        "texts": ["true", "12", "", "plain", "two\nlines", "a: b", "- x", "#c", "ёлка", "null", "0.5"],
        "flag": false, "ratio": 0.25
    })");
    auto text = to_yaml_text(value);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->substr(0, 6), "alpha:");
    EXPECT_LT(text->find("flag:"), text->find("ratio:"));
    EXPECT_LT(text->find("ratio:"), text->find("zeta:"));
    EXPECT_NE(text->find("ёлка"), std::string::npos);
    EXPECT_EQ(text->back(), '\n');
    auto read = config_yaml::parse_document(*text);
    ASSERT_TRUE(read) << read.error().text() << "\n" << *text;
    // Both sides are sorted, so key order cannot decide the comparison.
    EXPECT_EQ(config::sort_keys(*read), config::sort_keys(value)) << *text;
    EXPECT_EQ(*to_yaml_text(Json::object()), "{}\n");
}

}  // namespace
}  // namespace corvane::devcli
