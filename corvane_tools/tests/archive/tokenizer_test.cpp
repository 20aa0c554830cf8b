/*
 * Pins the archive's tokenizing rules and the expansion of a query into terms by comparing full
 * result lists with literals. The tokenizer keeps case, so the table lowercases the text first
 * where a case asks for it, while query_terms is given raw text and lowercases it itself. Stop
 * words and one-character words drop out in both.
 */
#include <gtest/gtest.h>

#include "corvane/util/unicode.hpp"
#include "corvane_tools/archive/tokenizer.hpp"

using namespace corvane;
using namespace corvane::tools::archive;

namespace {
using Tokens = std::vector<std::string>;
}

// Stop words match in lowercase: "The" survives as it stands and vanishes once lowered. In "3.14"
// the dot splits and the lone 3 is too short, which leaves 14.
TEST(ArchiveTokenizer, EdgeTable) {
    struct Case {
        const char* text;
        bool lower;
        Tokens tokens;
    } cases[] = {
        {"E-mail", true, {"e-mail"}},
        {"rock'n'roll", false, {"rock'n'roll"}},
        {"-abc-", false, {"abc"}},
        {"'quoted'", false, {"quoted"}},
        {"' -- '", false, {}},
        {"3.14", false, {"14"}},
        {"x y z", false, {}},
        {"я и ты", false, {"я", "ты"}},
        {"don\u2019t", false, {"don"}},
        {"don't", false, {"don't"}},
        {"The cat", false, {"The", "cat"}},
        {"The cat", true, {"cat"}},
        {"еще ещё ее её", false, {"ее"}},
        {"cafe\u0301ss", false, {"cafe", "ss"}},  // a combining mark without the Alphabetic property splits
        {"snake_case §sect", false, {"snake", "case", "sect"}},
        {"Ⅻ ½½ ٣٤", false, {"Ⅻ", "½½", "٣٤"}},  // letter numbers, other numbers, other digits
        {"to be or not to be", false, {"to", "be", "or", "to", "be"}},
    };
    for (const auto& c : cases) {
        const std::string text = c.lower ? util::unicode_lower(c.text) : c.text;
        EXPECT_EQ(collect_tokens(text), c.tokens) << c.text;
    }
    // The lazy form yields the same tokens one at a time.
    Tokenizer t("alpha, beta");
    EXPECT_EQ(t.next(), "alpha");
    EXPECT_EQ(t.next(), "beta");
    EXPECT_EQ(t.next(), std::nullopt);
    // The length and two positions are pinned, so adding or reordering words can fail here.
    EXPECT_EQ(STOP_WORDS.size(), 65u);
    EXPECT_EQ(STOP_WORDS[46], "the");
    EXPECT_EQ(STOP_WORDS[54], "которые");
}

TEST(ArchiveTokenizer, QueryTerms) {
    // Words of six letters or more also give §-marked windows of five letters: политика has eight
    // letters and gives four. The list comes back sorted and without duplicates.
    EXPECT_EQ(query_terms("Бюджетная политика", 2),
              (Tokens{"§бюдже", "§джетн", "§етная", "§жетна", "§итика", "§литик", "§олити", "§полит", "§юджет",
                      "бюджетная", "бюджетная_политика", "политика"}));
    EXPECT_EQ(query_terms("налог на прибыль", 2),
              (Tokens{"§ибыль", "§прибы", "§рибыл", "налог", "налог_прибыль", "прибыль"}));
    EXPECT_EQ(query_terms("налог налог", 2), (Tokens{"налог", "налог_налог"}));
    EXPECT_EQ(query_terms("и в the, - a", 2), Tokens{});
    EXPECT_EQ(query_terms("alpha beta gamma", 3),
              (Tokens{"alpha", "alpha_beta", "alpha_beta_gamma", "beta", "beta_gamma", "gamma"}));
    EXPECT_EQ(query_terms("ΣΊΣΥΦΟΣ", 1), (Tokens{"§ίσυφο", "§σίσυφ", "§συφος", "σίσυφος"}));  // final sigma
    EXPECT_EQ(char_windows("abcdef"), (Tokens{"§abcde", "§bcdef"}));
    EXPECT_TRUE(char_windows("abcde").empty());
}
