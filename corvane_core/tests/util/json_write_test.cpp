#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvane/util/json.hpp"
#include "corvane/util/json_write.hpp"

using namespace corvane;

// The direct writer gives exactly the text of the general one, for the
// characters that need escaping, valid UTF-8 and text with invalid bytes.
TEST(JsonWrite, StringsAreWrittenAsTheGeneralWriterWritesThem) {
    const std::vector<std::string> cases = {
        "",
        "plain words",
        "quote \" and backslash \\ and slash /",
        "\b\f\n\r\t",
        std::string("nul \0 inside", 12),
        "\x01\x1f\x7f",
        "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80",
        "a\xFF" "b",
        "\xC0\xAF",
        "cut \xE2\x80",
        "<ANSWER>\nFine.",
        // Past the first bytes too: the one at the end is looked at as well.
        std::string(100, 'a') + "\"",
        std::string(100, 'a') + "\x1f",
        std::string(100, 'a') + "\xC3\xA9",
        std::string(100, 'a') + "\xFF",
        "\n" + std::string(100, 'b'),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        std::string out = "x";
        util::append_json_string(out, text);
        EXPECT_EQ(out, "x" + to_json_text(Json(text)));
    }
    std::string absent;
    util::append_json_string_or_null(absent, std::nullopt);
    EXPECT_EQ(absent, "null");
    std::string present;
    util::append_json_string_or_null(present, std::optional<std::string>("a\"b"));
    EXPECT_EQ(present, R"("a\"b")");
}
