#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brenlow/telegram/markdown.hpp"
#include "support/fake_bot_api.hpp"
#include "support/repeat_text.hpp"

namespace {

using brenlow::telegram::split_html_message;
using Messages = std::vector<std::string>;

struct Case {
    const char* name;
    std::string markdown;
    Messages expected;
};

class SplitHtml : public testing::TestWithParam<Case> {};

TEST_P(SplitHtml, YieldsTheMessages) {
    EXPECT_EQ(split_html_message(GetParam().markdown), GetParam().expected) << GetParam().name;
}

const Case kCases[] = {
    {"empty", "", {}},
    {"only_white_space", "  \n\n \t\n", {}},
    {"only_html_block", "<div>\nhi\n</div>\n", {}},
    {"escapes_tag_dropped", "Tom & Jerry <b>", {"Tom &amp; Jerry"}},
    {"escapes_no_tag", "x & <1 word>", {"x &amp; &lt;1 word&gt;"}},
    {"escapes_in_text", "a & b < c > d", {"a &amp; b &lt; c &gt; d"}},
    {"inline_kinds", "**bold** *it* ~~gone~~ `a<b>`", {"<b>bold</b> <i>it</i> <s>gone</s> <code>a&lt;b&gt;</code>"}},
    {"raw_inline_html_dropped", "a <span>kept</span> b", {"a kept b"}},
    {"link_attr_escaped", "[x](<http://e.com/?a=1&b=\"2\">)", {"<a href=\"http://e.com/?a=1&amp;b=&quot;2&quot;\">x</a>"}},
    {"autolink_web", "see www.example.com now", {"see <a href=\"http://www.example.com\">www.example.com</a> now"}},
    {"autolink_mail", "mail a@b.org", {"mail <a href=\"mailto:a@b.org\">a@b.org</a>"}},
    {"image_without_alt", "![](http://e.com/p.png)", {"<a href=\"http://e.com/p.png\">🖼 🖼</a>"}},
    {"image_with_alt", "![cat *x*](http://e.com/p.png)", {"<a href=\"http://e.com/p.png\">🖼 cat <i>x</i></a>"}},
    {"heading_atx", "## Title *x*", {"<b>Title <i>x</i></b>"}},
    {"heading_setext", "Title\n=====", {"<b>Title</b>"}},
    {"thematic_break", "a\n\n---\n\nb", {"a\n──────────\nb"}},
    {"fenced_code_with_language", "```rust\nfn x() {}\n<tag>\n\n\n```", {"<pre>fn x() {}\n&lt;tag&gt;</pre>"}},
    {"indented_code", "    a & b\n", {"<pre>a &amp; b</pre>"}},
    {"empty_code_block", "```\n```", {}},
    {"blank_code_block", "```python\n\n  \n```", {}},
    {"empty_code_block_between_paragraphs", "a\n\n```\n```\n\nb", {"a\nb"}},
    {"ordered_from_zero", "0. a\n1. b", {"1. a\n2. b"}},
    {"ordered_from_seven", "7. a\n8. b", {"7. a\n8. b"}},
    {"bullets", "- a\n- b", {"• a\n• b"}},
    {"tasks", "- [x] done\n- [ ] open\n- [X] big", {"☑ done\n☐ open\n☑ big"}},
    {"task_in_ordered_list_keeps_count", "1. a\n2. [x] t\n3. b", {"1. a\n☑ t\n2. b"}},
    {"nested_list_run_together", "- a\n  - b\n  - c\n- d", {"• abc\n• d"}},
    {"item_paragraphs_run_together", "- a\n\n  b\n- c", {"• ab\n• c"}},
    {"line_break_in_item", "- a  \n  b", {"• a\nb"}},
    {"table", "| A | B |\n|---|:-:|\n| 1 | **2** |", {"A | B\n1 | <b>2</b>"}},
    {"quote_two_paragraphs", "> one\n>\n> two", {"&gt; one\n&gt; two"}},
    {"quote_with_code", "> ```\n> a\n>\n> b\n> ```", {"&gt; <pre>a\n\n&gt; b</pre>"}},
    {"quote_in_quote", "> > deep", {"&gt; &gt; deep"}},
    {"blocks_share_a_message", "one\n\ntwo", {"one\ntwo"}},
    {"no_smart_punctuation", "\"quoted\" -- ...", {"\"quoted\" -- ..."}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SplitHtml, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(SplitHtmlPacking, TwoLongParagraphsTwoMessagesTwoShortOne) {
    const std::string a = corvane::testkit::repeat_text("a", 3000), b = corvane::testkit::repeat_text("b", 3000);
    EXPECT_EQ(split_html_message(a + "\n\n" + b), (Messages{a, b}));
    const std::string c = corvane::testkit::repeat_text("c", 1000), d = corvane::testkit::repeat_text("d", 1000);
    EXPECT_EQ(split_html_message(c + "\n\n" + d), (Messages{c + "\n" + d}));
}

TEST(SplitHtmlPacking, LongCodeBlockBecomesCompletePrePieces) {
    std::string code;
    for (int i = 0; i < 125; ++i)
        code += corvane::testkit::repeat_text(std::string(1, static_cast<char>('a' + i % 26)), 79) + "\n";
    code.pop_back();  // 125 lines of 79 bytes + line feeds: 9,999 bytes of code
    const auto messages = split_html_message("```\n" + code + "\n```");
    ASSERT_GT(messages.size(), 2u);
    std::string rejoined;
    for (const auto& m : messages) {
        EXPECT_LE(m.size(), 3900u);
        ASSERT_TRUE(m.starts_with("<pre>") && m.ends_with("</pre>")) << m.substr(0, 20);
        if (!rejoined.empty()) rejoined += '\n';
        rejoined += m.substr(5, m.size() - 11);
    }
    EXPECT_EQ(rejoined, code);
}

// Whether the Bot API takes every message: complete HTML of at most 4096
// UTF-16 code units once parsed.
void expect_all_taken(const Messages& messages) {
    for (const auto& m : messages) {
        const corvane::Json body = {{"chat_id", 1}, {"text", m}, {"parse_mode", "HTML"}};
        EXPECT_EQ(corvane::testkit::send_message_refusal(body), std::nullopt) << m.substr(0, 60);
    }
}

TEST(SplitHtmlPacking, AnOverlongParagraphIsCutAfterSentencesThenWordsThenCharacters) {
    std::string paragraph;
    for (int i = 0; paragraph.size() < 24000; ++i)
        paragraph += "Предложение номер " + std::to_string(i) + " говорит о <важном> & нужном. ";
    paragraph.pop_back();
    const auto sentences = split_html_message(paragraph);
    ASSERT_GT(sentences.size(), 3u);
    expect_all_taken(sentences);
    std::string rejoined;
    for (const auto& m : sentences) {
        EXPECT_TRUE(m.ends_with("нужном.")) << m.substr(m.size() - 20);
        rejoined += (rejoined.empty() ? "" : " ") + m;
    }
    std::string escaped;
    for (char c : paragraph) escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    EXPECT_EQ(rejoined, escaped);

    const auto words = split_html_message(corvane::testkit::repeat_text("слово ", 1000));
    ASSERT_EQ(words.size(), 2u);
    expect_all_taken(words);
    for (const auto& m : words) EXPECT_TRUE(m.ends_with("слово")) << m.substr(m.size() - 20);

    // No white space at all: cut between characters, never inside one.
    // (An emoji is two UTF-16 code units.)
    const std::string emoji = corvane::testkit::repeat_text("😀", 3000);
    const auto characters = split_html_message(emoji);
    ASSERT_EQ(characters.size(), 2u);
    expect_all_taken(characters);
    EXPECT_EQ(characters[0], corvane::testkit::repeat_text("😀", 2048));
    EXPECT_EQ(characters[0] + characters[1], emoji);
}

TEST(SplitHtmlPacking, AnOverlongLineStaysWholeWhileTelegramTakesIt) {
    // 2,001 Cyrillic letters: 4,002 bytes, 2,001 UTF-16 code units.
    const std::string line = corvane::testkit::repeat_text("ж", 2001);
    EXPECT_EQ(split_html_message(line), (Messages{line}));
    const std::string ascii = corvane::testkit::repeat_text("x", 5000);
    EXPECT_EQ(split_html_message(ascii),
              (Messages{corvane::testkit::repeat_text("x", 4096), corvane::testkit::repeat_text("x", 904)}));
}

TEST(SplitHtmlPacking, AnElementAcrossACutIsClosedAndOpenedAgain) {
    const auto bold = split_html_message("**" + corvane::testkit::repeat_text("жирный текст ", 600) + "конец**");
    ASSERT_GT(bold.size(), 1u);
    expect_all_taken(bold);
    for (const auto& m : bold) EXPECT_TRUE(m.starts_with("<b>") && m.ends_with("</b>")) << m.substr(0, 20);
    const auto link = split_html_message("[" + corvane::testkit::repeat_text("ссылка ", 1200) + "](http://e.com/?a=1&b=2)");
    ASSERT_GT(link.size(), 1u);
    expect_all_taken(link);
    for (const auto& m : link) EXPECT_TRUE(m.starts_with("<a href=\"http://e.com/?a=1&amp;b=2\">")) << m.substr(0, 40);
}

TEST(SplitHtmlPacking, ALongQuoteClosesItsCodeAtTheCut) {
    std::string quote;
    for (int i = 0; i < 60; ++i) quote += "> " + corvane::testkit::repeat_text("q", 70) + "\n";
    quote += "> ```\n";
    for (int i = 0; i < 60; ++i) quote += "> " + corvane::testkit::repeat_text("c", 70) + "\n";
    quote += "> ```\n";
    const auto messages = split_html_message(quote);
    ASSERT_EQ(messages.size(), 3u);
    expect_all_taken(messages);
    // The cut falls inside the code: both sides of it are complete code.
    int complete = 0;
    for (const auto& m : messages) complete += m.find("<pre>") != std::string::npos && m.ends_with("</pre>");
    EXPECT_EQ(complete, 2);
}

TEST(SplitHtmlPacking, EmptyLineIsLostAtTheStartOfAMessage) {
    // A 4,000-byte quote is cut into lines; the empty line between its two
    // paragraphs would begin the second message and disappears.
    const std::string first = corvane::testkit::repeat_text("a", 3890), second = corvane::testkit::repeat_text("b", 100);
    const auto messages = split_html_message("> " + first + "\n>\n> ```\n> \n> " + second + "\n> ```");
    ASSERT_FALSE(messages.empty());
    for (const auto& m : messages) EXPECT_FALSE(m.starts_with("\n")) << m.substr(0, 10);
}

}  // namespace
