/*
 * Checks trimming of Unicode white space at both ends and at the end only.
 */
#include <gtest/gtest.h>

#include "corvane/util/text.hpp"

using namespace corvane::util;

TEST(TrimUnicode, BothEndsAndEndOnly) {
    struct Case {
        std::string in, both, end_only;
    };
    // The two spaces take several bytes each, so trimming must remove whole characters and leave
    // the word's own bytes intact.
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", cyr = "\xD0\xB4\xD0\xB0";
    const Case cases[] = {
        {"", "", ""},
        {" \t\n", "", ""},
        {"  a b  ", "a b", "  a b"},
        {nbsp + cyr + ideographic + "\n", cyr, nbsp + cyr},
        {"x\r\n\r\n", "x", "x"},
        {"\n\nx", "x", "\n\nx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode(c.in), c.both) << c.in;
        EXPECT_EQ(trim_end_unicode(c.in), c.end_only) << c.in;
    }
}
