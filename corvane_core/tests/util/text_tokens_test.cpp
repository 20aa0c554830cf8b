// The keyword view of texts used by the message index and the hooks.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include "corvane/util/text_tokens.hpp"

using corvane::text_tokens;
using corvane::token_similarity;
using corvane::TokenSet;

// Besides stop words, single characters are dropped: "2 + 22 = 24" loses its 2 and "It's" its s.
// The length is counted in characters, not bytes, so Ⅻ goes too though it takes three bytes.
TEST(TextTokens, LowerCasedRunsOfLettersOrDigitsWithoutStopWords) {
    struct Case {
        const char* text;
        TokenSet tokens;
    } cases[] = {
        {"Hello, World! It's 2024 — ok?", {"hello", "world", "it", "2024", "ok"}},
        {"The cat and the dog", {"cat", "dog"}},
        {"THE AND", {}},
        {"Подскажите, как доехать до Москвы?", {"доехать", "москвы"}},
        {"snake_case-name", {"snake", "case", "name"}},
        {"2 + 22 = 24", {"22", "24"}},
        {"naïve café №5", {"naïve", "café"}},
        {"ΣΊΣΥΦΟΣ Straße", {"σίσυφος", "straße"}},
        {"x y z", {}},
        {"?!...", {}},
        {"", {}},
        {"repeat Repeat REPEAT", {"repeat"}},
        {"٣٤ and Ⅻ", {"٣٤"}},
    };
    for (const auto& c : cases) EXPECT_EQ(text_tokens(c.text), c.tokens) << c.text;
}

// ASCII text is read without the Unicode library; each of its characters
// must still split words or join them exactly as the library's properties say.
TEST(TextTokens, EveryAsciiCharacterSplitsOrJoinsAsItsUnicodePropertiesSay) {
    for (int c = 0; c < 0x80; ++c) {
        const bool word = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER ||
                          u_charType(c) == U_LETTER_NUMBER || u_charType(c) == U_OTHER_NUMBER;
        const char ch = static_cast<char>(c);
        // Two letters stand on each side so that both halves outlive the dropping of single
        // characters when the middle one splits them.
        const std::string text = std::string("Ab") + ch + "Cd";
        // For example, Q joins the text into "abqcd", while a hyphen leaves "ab" and "cd".
        const TokenSet expected =
            word ? TokenSet{std::string("ab") + static_cast<char>(u_tolower(c)) + "cd"} : TokenSet{"ab", "cd"};
        EXPECT_EQ(text_tokens(text), expected) << "character " << c;
    }
}

TEST(TextTokens, ALongTextKeepsEachWordOnce) {
    std::string text;
    // The added 0 makes two-digit numbers, 00 to 40, which are long enough to be kept; each comes
    // up ten times.
    for (int i = 0; i < 50; ++i) text += "Alpha beta, ALPHA gamma " + std::to_string(i % 5) + "0 ";
    EXPECT_EQ(text_tokens(text), (TokenSet{"alpha", "beta", "gamma", "00", "10", "20", "30", "40"}));
    // One word outside ASCII at the end must not change the tokens found in the ASCII text before
    // it.
    EXPECT_EQ(text_tokens(text + " Ёлка"), (TokenSet{"alpha", "beta", "gamma", "00", "10", "20", "30", "40", "ёлка"}));
}

TEST(TextTokens, SimilarityIsJaccardOfTheTokenSets) {
    // "I" is dropped as a single character, leaving three tokens on each side: two shared out of
    // four distinct ones give 0.5.
    EXPECT_DOUBLE_EQ(token_similarity("green tea please", "I like green tea"), 0.5);
    EXPECT_DOUBLE_EQ(token_similarity("Same words", "words same"), 1.0);
    EXPECT_DOUBLE_EQ(token_similarity("a b c", "anything"), 0.0);
    // With no tokens on either side the ratio would be 0 / 0; the result is defined as 0, not as
    // equality.
    EXPECT_DOUBLE_EQ(token_similarity("", ""), 0.0);
}
