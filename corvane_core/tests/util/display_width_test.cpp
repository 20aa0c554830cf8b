#include <gtest/gtest.h>

#include "corvane/util/unicode.hpp"

TEST(DisplayWidth, CountsTerminalColumns) {
    struct Case {
        const char* text;
        std::size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"127.0.0.1:3000", 14},
        {"╔══╗", 4},          // box drawing: three bytes each, one column
        {"Привет", 6},         // two bytes each, one column
        {"日本", 4},           // wide
        {"ＡＢ", 4},           // full-width
        {"e\xCC\x81", 1},     // e + combining acute
        {"a\tb", 2},          // control characters take no column
        {"\xFF", 1},          // an invalid byte shows as one replacement character
        {"→ ↓", 3},            // arrows: one column each
        {"ROUTE: часы → 路由", 18},
        {"\xF0\x9F\x98\x80", 2},  // emoji presentation: wide
        {"и\xCC\x86", 1},     // и + combining breve
        {"a\xE2\x80\x8B" "b", 2},  // a zero width space between takes none
    };
    for (const auto& c : cases) EXPECT_EQ(corvane::util::display_width(c.text), c.width) << c.text;
}
