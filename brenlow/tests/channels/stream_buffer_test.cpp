// The streamed-text buffer of the chat channels: when a flush is due and
// what each flush step sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brenlow/channels/stream_buffer.hpp"

namespace brenlow::channels {
namespace {

// n counts pieces, not bytes: repeat("я", 1999) is 3998 bytes long. With n at 0 the result is an
// empty string.
std::string repeat(const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Every chunk the buffer gives until it is empty.
std::vector<std::string> drain(StreamBuffer& buffer) {
    std::vector<std::string> out;
    while (auto chunk = buffer.take_chunk()) out.push_back(*chunk);
    return out;
}

TEST(StreamBuffer, FlushIsDueAfterMoreThan2000Characters) {
    struct Case {
        const char* name;
        std::string text;
        bool due;
    };
    // The limit counts characters and is strict: 2000 is not due, 2001 is. The Cyrillic rows tell
    // characters from bytes, as 1999 letters take 3998 bytes and would be due long before if bytes
    // were counted.
    const Case cases[] = {
        {"2000 ascii", repeat("a", 2000), false},
        {"2001 ascii", repeat("a", 2001), true},
        {"1999 cyrillic (3998 bytes)", repeat("я", 1999), false},
        {"2001 cyrillic (4002 bytes)", repeat("я", 2001), true},
        {"1500 with line feeds", repeat("line\n", 300), false},
    };
    for (const auto& c : cases) {
        StreamBuffer buffer;
        bool due = false;
        // Streamed one character at a time, as small tokens come.
        for (std::size_t i = 0; i < c.text.size();) {
            // Takes in the UTF-8 continuation bytes (10xxxxxx) after the lead byte, so a two-byte
            // letter reaches the buffer in one append and not as two broken halves.
            std::size_t len = 1;
            while (i + len < c.text.size() && (static_cast<unsigned char>(c.text[i + len]) & 0xC0) == 0x80) ++len;
            // Overwritten on every append, so the check below sees the answer to the last
            // character only.
            due = buffer.append(std::string_view(c.text).substr(i, len));
            i += len;
        }
        EXPECT_EQ(due, c.due) << c.name;
        EXPECT_EQ(buffer.chars(), count_chars(c.text)) << c.name;
    }
}

TEST(StreamBuffer, FlushStepsSendWholeLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> chunks;
    };
    // The cut falls before the last line feed, which stays at the head of the rest, so the chunks
    // joined together give the text back. A line feed at position 0 is no place to cut, since the
    // piece before it would be empty.
    const Case cases[] = {
        {"no line feed: whole", "abc", {"abc"}},
        {"only a leading line feed: whole", "\nabc", {"\nabc"}},
        {"two lines: before the last line feed, then the rest", "one\ntwo", {"one", "\ntwo"}},
        {"trailing line feed", "one\ntwo\n", {"one\ntwo", "\n"}},
        {"three lines", "a\nb\nc", {"a\nb", "\nc"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        StreamBuffer buffer;
        buffer.append(c.text);
        EXPECT_EQ(drain(buffer), c.chunks) << c.name;
        EXPECT_TRUE(buffer.empty()) << c.name;
        EXPECT_EQ(buffer.chars(), 0u) << c.name;
    }
}

TEST(StreamBuffer, TheUnfinishedLineStaysAndIsCountedAgain) {
    StreamBuffer buffer;
    // 1997 letters and the line feed make 1998 characters, still under the limit; the four letters
    // that follow make 2002 and the flush is due.
    EXPECT_FALSE(buffer.append(repeat("x", 1997) + "\n"));
    EXPECT_TRUE(buffer.append("ёжик"));
    auto chunk = buffer.take_chunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(*chunk, repeat("x", 1997));
    EXPECT_EQ(buffer.text(), "\nёжик");
    EXPECT_EQ(buffer.chars(), 5u);
}

// A cut inside a fenced code block closes the block in the piece sent and
// opens it again in front of what stays: both parts are code.
TEST(StreamBuffer, ACutInsideACodeBlockKeepsBothPartsCode) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> chunks;
    };
    // The piece sent gains a bare closing fence as long as the opening one; what stays gains the
    // whole opening line, with its indent and language. A shorter fence closes nothing: ~~~ inside
    // ~~~~ is still code. Where only the opening line precedes the last line feed, the cut moves
    // back before that line, or the whole text goes if nothing stands there.
    const Case cases[] = {
        {"backticks with a language", "```python\na = 1\nb = 2", {"```python\na = 1\n```", "```python\nb = 2"}},
        {"the closing fence still to come", "```\na\nb\n```", {"```\na\nb\n```", "```\n```"}},
        {"tildes and a longer fence", "~~~~ text\nx\n~~~\ny", {"~~~~ text\nx\n~~~\n~~~~", "~~~~ text\ny"}},
        {"an indented opening line", "   ```\nx\ny", {"   ```\nx\n```", "   ```\ny"}},
        {"text before the block", "intro\n```\ncode\nmore", {"intro\n```\ncode\n```", "```\nmore"}},
        {"a closed block is left alone", "```\nx\n```\nafter\ntail", {"```\nx\n```\nafter", "\ntail"}},
        {"only the opening line before the cut", "intro\n```\ncode", {"intro", "\n```\ncode"}},
        {"the opening line alone", "```\ncode", {"```\ncode"}},
        {"four spaces: no fence", "    ```\nx\ny", {"    ```\nx", "\ny"}},
        {"backticks in the info text: no fence", "``` a`b\nx\ny", {"``` a`b\nx", "\ny"}},
        {"two backticks: no fence", "``\nx\ny", {"``\nx", "\ny"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBuffer buffer;
        buffer.append(c.text);
        auto first = buffer.take_chunk();
        ASSERT_TRUE(first);
        std::vector<std::string> chunks{*first};
        chunks.push_back(buffer.text());
        // A text sent whole leaves nothing behind, and its row lists one chunk, without an empty
        // second one.
        if (chunks.back().empty()) chunks.pop_back();
        EXPECT_EQ(chunks, c.chunks);
        EXPECT_EQ(buffer.chars(), count_chars(buffer.text()));
    }
}

// Draining a long code block ends: every step takes something, the last
// one the block's opening and closing lines.
TEST(StreamBuffer, DrainingACodeBlockEnds) {
    StreamBuffer buffer;
    buffer.append("```\n" + repeat("line\n", 5) + "```");
    const auto chunks = drain(buffer);
    EXPECT_EQ(chunks, (std::vector<std::string>{"```\n" + repeat("line\n", 5) + "```", "```\n```"}));
    EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace brenlow::channels
