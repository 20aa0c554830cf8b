// The canonical JSON text that stored values and member hashes rely on.
#include <gtest/gtest.h>

#include <limits>

#include "corvane/duckdb/value_json.hpp"
#include "corvane/util/json.hpp"

using namespace corvane;
using corvane::duckdb::json_text;

TEST(JsonText, NumbersUseShortestRoundTripDigits) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},         {0.5, "0.5"},          {-2.25, "-2.25"},       {123.456, "123.456"},
        {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1e21, "1e21"},        {1.5e21, "1.5e21"},
        {0.0001, "0.0001"},   {0.00001, "0.00001"},  {1e-6, "1e-6"},         {1.5e-7, "1.5e-7"},
        {0.1 + 0.2, "0.30000000000000004"},          {0.0, "0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_text(Json(c.value)), c.text) << c.text;
    EXPECT_EQ(json_text(Json(std::int64_t{-42})), "-42");
    EXPECT_EQ(json_text(Json(std::uint64_t{18446744073709551615ULL})), "18446744073709551615");
}

TEST(JsonText, ObjectsSortKeysAtEveryDepthAndStringsEscapeMinimally) {
    Json v = Json::parse(R"({"b":{"z":1,"a":[true,null]},"a":"x","é":"y","B":2})");
    EXPECT_EQ(json_text(v), R"({"B":2,"a":"x","b":{"a":[true,null],"z":1},"é":"y"})");

    Json s = std::string("q\"b\\\b\f\n\r\t\x01\x1f\x7fü/");
    EXPECT_EQ(json_text(s), "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7fü/\"");
}

// Invalid UTF-8, in a value or a key, comes out as the general writer gives
// it: each invalid sequence one U+FFFD, so that the text is always JSON.
TEST(JsonText, InvalidUtf8IsReplacedAsTheGeneralWriterReplacesIt) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string value;
        std::string text;
    } cases[] = {
        {"a\xFF" "b", "\"a" + r + "b\""},
        {"\xC0\xAF", "\"" + r + r + "\""},                   // overlong form of '/'
        {"\xED\xA0\x80", "\"" + r + r + r + "\""},           // a surrogate
        {"cut \xE2\x80", "\"cut " + r + "\""},               // broken off at the end
        {"\xE2\x82" "A \xC3\xA9", "\"" + r + "A \xC3\xA9\""},  // broken off before a valid character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json_text(Json(c.value)), c.text);
        EXPECT_EQ(json_text(Json(c.value)), to_json_text(Json(c.value)));
        Json object = Json::object();
        object[c.value] = 1;
        EXPECT_EQ(json_text(object), "{" + c.text + ":1}");
    }
}

TEST(JsonText, EqualValuesGiveEqualText) {
    EXPECT_EQ(json_text(Json::parse(R"({"a":1,"b":2})")), json_text(Json::parse(R"({"b":2,"a":1})")));
    EXPECT_NE(json_text(Json(1)), json_text(Json("1")));
}

// A value of any depth is written without a stack frame per level.
TEST(JsonText, AnyNestingIsWrittenWithoutRecursion) {
    for (std::size_t levels : {std::size_t{3}, std::size_t{200000}}) {
        Json root = Json::object();
        Json* at = &root;
        for (std::size_t i = 1; i < levels; ++i) {
            (*at)["b"] = Json::array({2});
            at = &(*at)["b"];
            at->push_back(Json::object());
            at = &at->back();
            ++i;
        }
        (*at)["z"] = 1;
        (*at)["a"] = 1.0;
        const std::string text = json_text(root);
        std::string expected;
        for (std::size_t i = 1; i < levels; i += 2) expected += R"({"b":[2,)";
        expected += R"({"a":1.0,"z":1})";
        for (std::size_t i = 1; i < levels; i += 2) expected += "]}";
        EXPECT_EQ(text, expected);
    }
}
