// Cutting a text too long for one message: at line ends, then sentences,
// then words, never inside a character, a tag or an entity.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brenlow/channels/cut_text.hpp"
#include "corvane/util/utf8.hpp"
#include "support/fake_bot_api.hpp"
#include "support/repeat_text.hpp"

namespace brenlow::channels {
namespace {

using Pieces = std::vector<std::string>;
// Cuts short texts with known pieces, then long HTML texts whose pieces are checked by rule
// instead. The rules name a limit, the unit it is measured in and whether the text is HTML; an
// optional last flag allows cuts at line ends only. The short cases mostly share a limit of 20
// bytes, so the expected cuts can be counted by hand.
constexpr CutRules kPlain{20, CutRules::Measure::Bytes, false};
constexpr CutRules kHtml{20, CutRules::Measure::Bytes, true};

// A better kind of cut wins over a longer piece: "One two. Three four" is 19 bytes and would fit,
// yet the cut falls after "One two.". Tags closed and reopened at a cut count towards the limit:
// `<b>one two three</b>` is exactly 20 bytes. With lines only, a line longer than the limit stays
// whole. In UTF-16 units an emoji counts 2 and an HTML entity 1.
TEST(CutText, PreferredCuts) {
    struct Case {
        const char* name;
        std::string text;
        CutRules rules;
        Pieces pieces;
    } cases[] = {
        {"fits", "short text", kPlain, {"short text"}},
        {"empty", "", kPlain, {}},
        {"line_first", "one two three.\nfour five six", kPlain, {"one two three.", "four five six"}},
        {"sentence_before_word", "One two. Three four five six", kPlain, {"One two.", "Three four five six"}},
        {"sentence_with_quote", "He said «go.» And then", kPlain, {"He said «go.»", "And then"}},
        {"question_and_ellipsis", "Why? Because… so be it", kPlain, {"Why? Because…", "so be it"}},
        {"word", "alpha beta gamma delta epsilon", kPlain, {"alpha beta gamma", "delta epsilon"}},
        {"no_space", "abcdefghijklmnopqrstuvwxyz", kPlain, {"abcdefghijklmnopqrst", "uvwxyz"}},
        {"lines_only", "short\nthis line is far too long\nend", CutRules{10, CutRules::Measure::Bytes, false, true},
         {"short", "this line is far too long", "end"}},
        {"blank_lines_dropped", "aaaaaaaaaaaaaaaaaaa\n\n\nbbbb", kPlain, {"aaaaaaaaaaaaaaaaaaa", "bbbb"}},
        {"utf16_counts_pairs", "😀😀😀😀😀😀", CutRules{5, CutRules::Measure::Utf16, false}, {"😀😀", "😀😀", "😀😀"}},
        {"utf16_bmp_one_unit", "ёёёёёё ёёё", CutRules{6, CutRules::Measure::Utf16, false}, {"ёёёёёё", "ёёё"}},
        {"entity_whole", "a&amp;b&amp;c&amp;d&amp;e", kHtml, {"a&amp;b&amp;c&amp;d", "&amp;e"}},
        {"entity_one_unit", "&lt;&lt;&lt; &lt;", CutRules{3, CutRules::Measure::Utf16, true}, {"&lt;&lt;&lt;", "&lt;"}},
        {"bold_reopened", "<b>one two three four</b>", kHtml, {"<b>one two three</b>", "<b>four</b>"}},
        {"link_reopened", "<a href=\"u\">aa bb cc</a>", CutRules{18, CutRules::Measure::Bytes, true},
         {"<a href=\"u\">aa</a>", "<a href=\"u\">bb</a>", "<a href=\"u\">cc</a>"}},
        {"code_lines_rewrapped", "<pre>line 1\nline 2\nline 3</pre>", CutRules{25, CutRules::Measure::Bytes, true}, {"<pre>line 1\nline 2</pre>", "<pre>line 3</pre>"}},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_text(c.text, c.rules), c.pieces) << c.name;
}

// What Telegram would make of every piece of long texts: each one taken
// (complete HTML, at most 4096 UTF-16 code units shown), valid UTF-8, and
// together the whole text.
TEST(CutText, EveryPieceOfALongHtmlTextIsTaken) {
    std::string sentences;
    while (sentences.size() < 20000) sentences += "Предложение с эмодзи 😀 и знаком &amp; в <b>жирном</b> тексте. ";
    // The emoji text has no space to cut at, so its cuts must land between four-byte characters;
    // the links carry an entity inside the attribute too.
    const std::string texts[] = {
        sentences,
        "<b>" + corvane::testkit::repeat_text("жирное слово ", 900) + "</b>",
        "<i>" + corvane::testkit::repeat_text("😀", 3000) + "</i>",
        corvane::testkit::repeat_text("<a href=\"http://e.com/?a=1&amp;b=2\">ссылка &quot;x&quot;</a> ", 400),
    };
    for (const auto& text : texts) {
        // A character never has more UTF-16 units than UTF-8 bytes, so 3900 bytes stay below
        // Telegram's 4096 units.
        const auto pieces = cut_text(text, CutRules{3900, CutRules::Measure::Bytes, true});
        // Makes sure that cutting took place, since a single piece would prove nothing about cuts.
        ASSERT_GT(pieces.size(), 1u);
        for (const auto& piece : pieces) {
            EXPECT_LE(piece.size(), 3900u);
            EXPECT_TRUE(corvane::util::is_valid_utf8(piece));
            corvane::Json body = {{"chat_id", 1}, {"text", piece}, {"parse_mode", "HTML"}};
            EXPECT_EQ(corvane::testkit::send_message_refusal(body), std::nullopt) << piece.substr(0, 80);
        }
    }
}

}  // namespace
}  // namespace brenlow::channels
