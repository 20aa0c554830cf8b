/*
 * Checks that U+0000 to U+001F, U+007F and U+0085 count as control characters and printable text
 * does not.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/util/text.hpp"

using namespace corvane;

TEST(ControlCharacters, C0DelAndC1) {
    for (int c = 0; c < 0x20; ++c) EXPECT_TRUE(util::has_control_character(std::string(1, static_cast<char>(c)))) << c;
    EXPECT_TRUE(util::has_control_character("\x7f"));
    EXPECT_TRUE(util::has_control_character("x\xc2\x85y"));
    EXPECT_FALSE(util::has_control_character(""));
    // U+00A0 directly follows the C1 range and shares its lead byte 0xC2.
    EXPECT_FALSE(util::has_control_character(" ~abc/\xc2\xa0\xc3\x80\xe2\x82\xac"));
    EXPECT_FALSE(util::has_control_character("\xc2"));  // a lone lead byte is no character at all
}
