/*
 * Feeds the pieces of streamed answers to AnswerFilter and checks its two results: the tokens to
 * show as the stream runs and the reply left at its end. Pieces go in stream order through
 * text_piece, then stream_end releases what was held back. The filter keeps state between pieces,
 * so the tables cut markers, line ends and multi-byte characters at awkward places. A last table
 * checks strip_answer_preamble, which works on a whole text and needs no filter.
 */
#include <gtest/gtest.h>

#include "corvane/kernel/answer_filter.hpp"

using namespace corvane;

namespace {

// Tokens and reply are compared apart, because joining the tokens need not give the reply: after a
// closed answer "\nP.S. more" is shown as "P.S. more", while the reply keeps the line feed.
struct Run {
    std::vector<std::string> tokens;
    std::string reply;
};

// Plays one whole stream through a fresh filter. A piece that shows nothing leaves no trace in the
// tokens, so the table that looks at single pieces calls the filter itself.
Run filter(const std::vector<std::string>& pieces, bool tool_call_after = false) {
    AnswerFilter f;
    f.reset();
    Run r;
    for (const auto& p : pieces)
        if (auto t = f.text_piece(p)) r.tokens.push_back(*t);
    // Must come before stream_end: text without a marker waits for the end, and the call decides
    // that it is not shown then.
    if (tool_call_after) f.tool_call();
    for (auto& t : f.stream_end(false)) r.tokens.push_back(t);
    r.reply = f.reply();
    return r;
}

}  // namespace

// Text behind a closing marker in the same piece is dropped ("> trailing"), but a later piece goes
// on. When both markers stand in one piece of an open answer, the tokens stop at the first and the
// reply at the closing one: "a <ANSWER> b </ANSWER>" shows "a " and keeps "a <ANSWER> b ".
TEST(AnswerFilter, WorkedExamples) {
    struct Case {
        const char* name;
        // The cuts matter, not just the joined text: "Thinking...\n" is shown because no answer
        // text follows the marker in its piece, while "Intro " is dropped because "Answer" does.
        std::vector<std::string> pieces;
        std::vector<std::string> tokens;
        std::string reply;
    } cases[] = {
        {"no marker", {"Hello ", "world"}, {"Hello world"}, "Hello world"},
        {"marker at the end of its piece", {"Thinking...\n<ANSWER>\n", "Hi there, fr", "iend!"},
         {"Thinking...\n", "Hi there, fr", "iend!"}, "Hi there, friend!"},
        {"answer text in the marker's piece", {"Intro <ANSWER> Answer", " goes on"}, {"Answer", " goes on"}, " Answer goes on"},
        {"closing marker split", {"<ANSWER>", "\nAnswer text</ANS", "WER> trailing"}, {"Answer text"}, "Answer text"},
        {"short answer", {"<ANSWER>\n", "short"}, {"short"}, "short"},
        {"multi-byte text", {"<ANSWER>\n", "Привет, мир"}, {"Привет, мир"}, "Привет, мир"},
        {"text after a closed answer", {"<ANSWER>\nA", "</ANSWER>", "\nP.S. more"}, {"A", "P.S. more"}, "A\nP.S. more"},
        {"second opening marker", {"<ANSWER>\n", "one <ANSWER> two"}, {"one "}, "one "},
        {"both markers, opening first", {"<ANSWER>\n", "a <ANSWER> b </ANSWER>"}, {"a "}, "a <ANSWER> b "},
        {"other case is text", {"<answer>hi"}, {"<answer>hi"}, "<answer>hi"},
        {"both markers in one piece stay open", {"Sure.\n<ANSWER>\nHi</ANSWER>"}, {"Hi</ANSWER>"}, "Hi</ANSWER>"},
    };
    for (const auto& c : cases) {
        auto r = filter(c.pieces);
        EXPECT_EQ(r.tokens, c.tokens) << c.name;
        EXPECT_EQ(r.reply, c.reply) << c.name;
    }
}

// The answer starts after the marker's line however the stream cuts it
// into pieces; text on the marker's own line is part of the answer.
TEST(AnswerFilter, AnswerStartsAfterTheMarkersLine) {
    struct Case {
        const char* name;
        // Blanks after the marker stay undecided until a line feed or text comes: "  ", "\t\r",
        // "\n" vanish, but " " before "Answer" stays in the reply.
        std::vector<std::string> pieces;
        std::vector<std::string> tokens;
        // A new section starts the reply afresh: "A" and "B" are both shown, yet the reply is "B".
        std::string reply;
    } cases[] = {
        {"line feed in its own piece", {"<ANSWER>", "\n", "Hello"}, {"Hello"}, "Hello"},
        {"marker split, line feed with it", {"<ANS", "WER>\n", "Hi"}, {"Hi"}, "Hi"},
        {"carriage return and line feed split", {"<ANSWER>\r", "\nHi"}, {"Hi"}, "Hi"},
        {"blanks of the marker's line in pieces", {"<ANSWER>", "  ", "\t\r", "\n", "Hi"}, {"Hi"}, "Hi"},
        {"blank line after the marker's line", {"<ANSWER>\n", "\nHi"}, {"Hi"}, "\nHi"},
        {"text on the marker's line", {"<ANSWER>", " ", "Answer"}, {"Answer"}, " Answer"},
        {"text on the marker's line, then a line", {"<ANSWER> Hi", "\nthere"}, {"Hi", "\nthere"}, " Hi\nthere"},
        {"only blanks until the stream ends", {"<ANSWER>", "  "}, {}, ""},
        {"a second section", {"<ANSWER>\nA", "</ANSWER>", "<ANSWER>", "\nB"}, {"A", "B"}, "B"},
        {"held-back text after the line feed", {"<ANSWER>", "\n", "Answer text</ANS", "WER>"}, {"Answer text"},
         "Answer text"},
    };
    for (const auto& c : cases) {
        auto r = filter(c.pieces);
        EXPECT_EQ(r.tokens, c.tokens) << c.name;
        EXPECT_EQ(r.reply, c.reply) << c.name;
    }
}

// What each piece shows at once: all of it, but for an end that the next
// piece may make a marker, or a character it completes.
TEST(AnswerFilter, APieceIsShownWhenItComes) {
    struct Case {
        const char* name;
        // "a </ANSWE" shows "a " and holds the rest. "R> b" then completes a marker and shows
        // nothing, while "D" makes it text, so "</ANSWED" comes out whole.
        std::vector<std::string> pieces;
        std::vector<std::string> shown;  // per piece, then what the end shows
    } cases[] = {
        {"every piece at once", {"<ANSWER>\n", "w0 ", "w1 ", "end."}, {"", "w0 ", "w1 ", "end.", ""}},
        {"a '<' waits for the next piece", {"<ANSWER>\n", "a <", "b"}, {"", "a ", "<b", ""}},
        {"the start of a closing marker", {"<ANSWER>\n", "a </ANSWE", "R> b"}, {"", "a ", "", ""}},
        {"the start of a closing marker that is not one", {"<ANSWER>\n", "a </ANSWE", "D"}, {"", "a ", "</ANSWED", ""}},
        {"the start of an opening marker", {"<ANSWER>\n", "a <ANS", "WER> b"}, {"", "a ", "", ""}},
        {"a marker's start left at the end", {"<ANSWER>\n", "a </"}, {"", "a ", "</"}},
        {"markup that is no marker", {"<ANSWER>\n", "<b>bold</b>", " <br>"}, {"", "<b>bold</b>", " <br>", ""}},
        {"a character cut in two", {"<ANSWER>\n", "\xD0\x9F\xD1", "\x80"}, {"", "\xD0\x9F", "\xD1\x80", ""}},
        {"a four-byte character in three", {"<ANSWER>\n", "\xF0\x9F", "\x98", "\x80!"}, {"", "", "", "\xF0\x9F\x98\x80!", ""}},
    };
    for (const auto& c : cases) {
        AnswerFilter f;
        f.reset();
        std::vector<std::string> shown;
        // value_or keeps one entry per piece, so a held-back piece shows up as an empty text.
        for (const auto& p : c.pieces) shown.push_back(f.text_piece(p).value_or(""));
        std::string end;
        for (auto& t : f.stream_end(false)) end += t;
        shown.push_back(end);
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

TEST(AnswerFilter, ToolCallsAndCancellationAndReset) {
    auto r = filter({"Checking."}, true);
    EXPECT_TRUE(r.tokens.empty());
    EXPECT_EQ(r.reply, "Checking.");

    AnswerFilter f;
    f.text_piece("<ANSWER>\nsome long answer text");
    EXPECT_TRUE(f.stream_end(true).empty());
    // reset() also clears the reply, so the same filter can take another stream.
    f.reset();
    EXPECT_EQ(f.reply(), "");
    EXPECT_TRUE(f.stream_end(false).empty());
}

// The cut falls after the last announcing line and takes all text above it, announcement or not.
// An announcement with nothing after it, or with English after it, leaves the input unchanged.
TEST(StripAnswerPreamble, Announcements) {
    const std::string ru = "Вот ответ.";
    struct Case {
        // Letters decide, not sense: "given" counts and "weather" does not. Case and leading
        // blanks are ignored, but a comma after "Now" prevents the match.
        std::string input;
        std::string expected;
    } cases[] = {
        {"Let me write the answer:\n" + ru, ru},
        {"I'll provide the summary.\n---\n" + ru, ru},
        {"I'll provide the summary.\r\n---\r\n" + ru, ru},
        {"Now I will give you the result\n" + ru, ru},
        {"Now, I will give you the result\n" + ru, "Now, I will give you the result\n" + ru},
        {"Let me check the weather.\n" + ru, "Let me check the weather.\n" + ru},
        {"Let me check the given data.\n" + ru, ru},
        {"Let me answer.\nfirst\nI will reply now\n" + ru, ru},
        {"Intro\nLet me answer", "Intro\nLet me answer"},
        {"Let me answer\nEnglish only", "Let me answer\nEnglish only"},
        {"I\xE2\x80\x99ll answer now\n" + ru, "I\xE2\x80\x99ll answer now\n" + ru},
        {"   LET ME ANSWER\n" + ru, ru},
        {ru + "\r\nLet me answer\r\n\tтекст", "\tтекст"},
        {"no announcement", "no announcement"},
    };
    for (const auto& c : cases) EXPECT_EQ(kernel::strip_answer_preamble(c.input), c.expected) << c.input;
}
