#include <gtest/gtest.h>

#include "corvane/util/utf8.hpp"

using namespace corvane::util;

TEST(Utf8, ValidityAndLossyConversion) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"", true, ""},
        {"plain/path.yaml", true, "plain/path.yaml"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
        {"a\xFF" "b", false, "a" + r + "b"},
        {"\xC0\xAF", false, r + r},                  // overlong
        {"\xED\xA0\x80", false, r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
        {"end\xE2\x80", false, "end" + r + r},       // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(to_utf8_lossy(c.in), c.lossy) << c.in;
    }
}
