// Examples the subsystems rely on: reading rendered text back (JSON
// templates, conditions, counts). The examples rendered in a subsystem's own
// environment are kept with that subsystem.
#include "corvane/jinja/retype.hpp"
#include "jinja/jinja_test_support.hpp"

namespace jinja = corvane::jinja;

// Under LiteralsThenJson the spellings True, False and None must match the text exactly, so "
// True" stays a string, while JSON may have whitespace around it. Text that is not JSON from end
// to end, such as 007 or an object followed by x, is kept as a string.
TEST(JinjaPinned, RetypeRules) {
    using R = jinja::RetypeRule;
    struct Case {
        const char* text;
        R rule;
        const char* json;
    } cases[] = {
        {"True", R::LiteralsThenJson, "true"},      {"true", R::LiteralsThenJson, "true"},
        {"False", R::LiteralsThenJson, "false"},    {"None", R::LiteralsThenJson, "null"},
        {"null", R::LiteralsThenJson, "null"},      {"yes", R::LiteralsThenJson, "\"yes\""},
        {"007", R::LiteralsThenJson, "\"007\""},    {"3", R::LiteralsThenJson, "3"},
        {" [1, 2] \n", R::LiteralsThenJson, "[1,2]"}, {"\"quoted\"", R::LiteralsThenJson, "\"quoted\""},
        {"{\"a\":1} x", R::LiteralsThenJson, "\"{\\\"a\\\":1} x\""}, {" True", R::LiteralsThenJson, "\" True\""},
        {"True", R::JsonOnly, "\"True\""},          {"None", R::JsonOnly, "\"None\""},
        {"true", R::JsonOnly, "true"},              {"", R::JsonOnly, "\"\""},
        {"x 3", R::JsonOnly, "\"x 3\""},            {"3", R::JsonOnly, "3"},
    };
    // Comparing the dumped JSON tells the number 3 from the string "3".
    for (const auto& c : cases) EXPECT_EQ(jinja::retype_text(c.text, c.rule).dump(), c.json) << c.text;

    // The brackets balance, so only depth decides: 129 levels stay text, 128 still become an
    // array.
    std::string deep(129, '[');
    deep += std::string(129, ']');
    EXPECT_TRUE(jinja::retype_text(deep, R::LiteralsThenJson).is_string());
    std::string ok(128, '[');
    ok += std::string(128, ']');
    EXPECT_TRUE(jinja::retype_text(ok, R::LiteralsThenJson).is_array());
}
