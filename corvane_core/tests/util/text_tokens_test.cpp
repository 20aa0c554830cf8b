// The keyword view of texts used by the message index and the hooks.
#include <gtest/gtest.h>

#include "corvane/util/text_tokens.hpp"

using corvane::text_tokens;
using corvane::token_similarity;
using corvane::TokenSet;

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

TEST(TextTokens, SimilarityIsJaccardOfTheTokenSets) {
    EXPECT_DOUBLE_EQ(token_similarity("green tea please", "I like green tea"), 0.5);
    EXPECT_DOUBLE_EQ(token_similarity("Same words", "words same"), 1.0);
    EXPECT_DOUBLE_EQ(token_similarity("a b c", "anything"), 0.0);
    EXPECT_DOUBLE_EQ(token_similarity("", ""), 0.0);
}
