#include <gtest/gtest.h>

#include "corvane/util/json_parse.hpp"

using namespace corvane;

TEST(JsonParse, OneValueWithinTheNestingBound) {
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    struct Case {
        std::string text;
        std::size_t max_depth;
        std::optional<std::string> compact;  // nothing: no value
    };
    const std::vector<Case> cases = {
        {" \t\r\n{\"a\": [1, 2]}\n ", 128, R"({"a":[1,2]})"},
        {"7", 0, "7"},
        {"[]", 0, std::nullopt},
        {"[]", 1, "[]"},
        {nested(128), 128, nested(128)},
        {nested(129), 128, std::nullopt},
        {"{\"a\":{\"b\":[{}]}}", 4, R"({"a":{"b":[{}]}})"},
        {"{\"a\":{\"b\":[{}]}}", 3, std::nullopt},
        {"[\"[[[\\\"[[\"]", 1, R"(["[[[\"[["])"},  // brackets and an escaped quote inside a string
        {"[1] [2]", 128, std::nullopt},
        {"[1] x", 128, std::nullopt},
        {"", 128, std::nullopt},
        {"  ", 128, std::nullopt},
        {"{\"a\":", 128, std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = parse_json_within_depth(c.text, c.max_depth);
        ASSERT_EQ(v.has_value(), c.compact.has_value()) << c.text.substr(0, 40) << " / " << c.max_depth;
        if (v) {
            EXPECT_EQ(v->dump(), *c.compact) << c.text;
        }
    }
}
