#include <gtest/gtest.h>

#include "loadwren/scenario_run.hpp"
#include "loadwren/text_checks.hpp"

using namespace loadwren;

TEST(LoadwrenTextChecks, CountLinks) {
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"", 0},
        {"[a](https://x) [b](ftp://y) [c](/rel)", 1},
        {"[a](http://x)[b](https://y)", 2},
        {"[a] (https://x)", 0},           // a blank between "]" and "("
        {"https://bare.example", 0},
        {"![img](https://x/p.png)", 1},   // an image counts like a link
        {"[a[b](https://x)", 1},          // the text may hold "["
        {"[a](HTTP://x)", 0},
        {"[a](http", 0},                  // no ")"
        {"[a](https://x", 0},
        {"[[[[", 0},
        {"[a](b) [c](http://d)", 1},
        {"[x](https://a) [y]", 1},
        {"[]()", 0},
        {"[](http)", 1},
        {"[a](https://a) [ж](https://б)", 2},
    };
    for (const auto& [text, n] : cases) EXPECT_EQ(count_links(text), n) << text;
}

TEST(LoadwrenTextChecks, FindBadUrls) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"see http:/x. and (https://ok.example).", {"http:/x"}},
        {"http https: http:/x https:/x httpbin http:// HTTP:/x", {"http", "https:", "http:/x", "https:/x", "httpbin"}},
        {"a\u00A0http:/y\u3000b\u2028http:z", {"http:/y", "http:z"}},
        {"!!(http:/x);,", {"http:/x"}},
        {"http:/x http:/x", {"http:/x", "http:/x"}},
        {"", {}},
    };
    for (const auto& [text, bad] : cases) EXPECT_EQ(find_bad_urls(text), bad) << text;
}

TEST(LoadwrenTextChecks, QuotedList) {
    EXPECT_EQ(quoted_list({}), "[]");
    EXPECT_EQ(quoted_list({"http:/ж", "a\"b\\c"}), "[\"http:/ж\", \"a\\\"b\\\\c\"]");
    EXPECT_EQ(quoted_list({std::string("a\0b", 3), "x\x01y", "e\u0301", "z\u200Bq"}),
              "[\"a\\0b\", \"x\\u{1}y\", \"e\\u{301}\", \"z\\u{200b}q\"]");
}

TEST(LoadwrenTextChecks, TruncateCountsCharacters) {
    EXPECT_EQ(truncate_chars("abc", 3), "abc");
    EXPECT_EQ(truncate_chars("abcd", 3), "abc...");
    EXPECT_EQ(truncate_chars("жжжж", 2), "жж...");
    EXPECT_EQ(truncate_chars("", 0), "");
    EXPECT_EQ(truncate_chars(std::string(75, 'q'), 70), std::string(70, 'q') + "...");
}

TEST(LoadwrenTextChecks, NameMatches) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"anything", "", true},
        {"Refund flow", "refund|delivery", true},
        {"Delivery time", "refund|delivery", true},
        {"Greeting", "refund|delivery", false},
        {"REFUND check", "refund", true},
        {"Greeting", "a|", true},
        {"Greeting", "|", true},
        {"Greeting", "x||y", true},
        {"Greeting", " greet |x", true},
        {"ПРИВЕТ", "привет", true},
    };
    for (const auto& [name, filter, hit] : cases) EXPECT_EQ(name_matches(name, filter), hit) << name << " / " << filter;
}

TEST(LoadwrenTextChecks, AnswerChecksInOrder) {
    Assertions a;
    a.contains = {"Price", "", "доставка"};
    a.min_links = 2;
    a.min_urls = 2;
    a.valid_urls = true;
    const std::string answer = "The PRICE: [a](https://x) [b](ftp://y) [c](/rel) http:/x.";
    EXPECT_EQ(check_answer(answer, a),
              (std::vector<std::string>{"missing: \"доставка\"", "links 1 < 2", "URLs 1 < 2", "bad URLs: [\"http:/x\"]"}));
    a.valid_urls = false;
    a.contains = {"ДОСТАВКА"};
    a.min_links = 1;
    a.min_urls = 0;
    EXPECT_EQ(check_answer("Доставка [a](https://x) http:/x", a), std::vector<std::string>{});
}
