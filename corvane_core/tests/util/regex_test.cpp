/*
 * Covers the rewriting of patterns into the engine's syntax, then searching and replacing with
 * compiled patterns. Compile gives an empty optional for a pattern it can't support, such as a
 * lookahead or a backreference.
 */
#include <gtest/gtest.h>

#include "corvane/util/regex.hpp"

using corvane::util::Regex;
using corvane::util::translate_regex;

TEST(Regex, TranslationOfTheDialect) {
    struct Case {
        std::string pattern, translated;
    };
    for (const Case& c : std::vector<Case>{
             {"(?<y>a)", "(?P<y>a)"},
             {"(?P<y>a)", "(?P<y>a)"},
             {"\\d+", "\\p{Nd}+"},
             {"[\\d_]", "[\\p{Nd}_]"},
             {"\\\\d", "\\\\d"},
             {"[]a]", "[]a]"},
             {"[^]a]", "[^]a]"},
             {"[[:alpha:]]", "[[:alpha:]]"},
             {"\\D", "\\P{Nd}"},
         })
        EXPECT_EQ(translate_regex(c.pattern), c.translated) << c.pattern;
}

TEST(Regex, SearchFindAllAndReplacement) {
    EXPECT_FALSE(Regex::compile("(?=a)").has_value());
    EXPECT_FALSE(Regex::compile("(a)\\1").has_value());
    auto words = Regex::compile("(\\w+)");
    ASSERT_TRUE(words);
    EXPECT_TRUE(words->search("  \xD0\xB6  "));
    const auto all = words->find_all("ab c\xC3\xA9");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(*all[1][1], "c\xC3\xA9");
    auto empty = Regex::compile("");
    // An empty pattern matches before each character and at the end, never between the two bytes
    // of one character, so two characters get three dashes.
    EXPECT_EQ(empty->replace_all("\xC3\xA9x", "-"), "-\xC3\xA9-x-");
    auto lazy = Regex::compile("a.*?b");
    EXPECT_EQ(lazy->replace_all("aXbaYb", "_"), "__");
    auto alt = Regex::compile("a|ab");
    EXPECT_EQ(alt->replace_all("ab", "_"), "_b");  // leftmost-first
    auto opt = Regex::compile("(a)|(b)");
    EXPECT_EQ(opt->replace_all("ab", "[$1|$2]"), "[a|][|b]");
    // Neither form of x names a group, so both become empty, while the last dollar sign, with no
    // name after it, stays.
    EXPECT_EQ(opt->replace_all("a", "${x}$x$"), "$");
}
