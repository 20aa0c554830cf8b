// The quoted debug form of a text, as error messages show names.
#include <gtest/gtest.h>

#include "corvane/util/text.hpp"

using corvane::util::debug_quote;

// Tab, CR, LF and NUL have short escapes; other controls become a code point in lower-case hex
// without leading zeros, so 0x1F gives 1f. U+0085 is escaped as one character, while a no-break
// space and an emoji pass unchanged.
TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
    struct Case {
        std::string text;
        const char* quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain name.docx", "\"plain name.docx\""},
        {"a\\b", "\"a\\\\b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"tab\there\r\n", "\"tab\\there\\r\\n\""},
        {std::string("nul\0end", 7), "\"nul\\0end\""},
        {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"c1\xc2\x85!", "\"c1\\u{85}!\""},
        {"\xd1\x84\xc2\xa0\xf0\x9f\x98\x80", "\"\xd1\x84\xc2\xa0\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_quote(c.text), c.quoted) << c.text;
}
