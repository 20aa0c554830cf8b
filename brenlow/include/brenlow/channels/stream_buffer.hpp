#pragma once
// The streamed answer text of a chat channel's turn (Telegram, VK): held
// until more than 2000 characters have gathered, then sent in whole lines.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brenlow::channels {

// Characters (Unicode scalar values) a buffer holds before a flush is due.
inline constexpr std::size_t kStreamFlushChars = 2000;

class StreamBuffer {
public:
    // Appends a piece of answer text; true when the buffer now holds more than
    // kStreamFlushChars characters, so that one flush step is due.
    bool append(std::string_view text);

    // One flush step: the text before the buffer's last line feed, the line
    // feed and what follows staying buffered; the whole buffer when it holds
    // no line feed or only one in front. Nothing when the buffer is empty.
    // A fenced code block (outside quotes and lists) open at the cut is
    // closed at the end of the step's text, and its opening line goes back
    // in front of what stays, so that both parts show as code; a step that
    // would hold only such an opening line ends in front of it instead.
    std::optional<std::string> take_chunk();

    bool empty() const { return text_.empty(); }
    const std::string& text() const { return text_; }
    // Characters held (Unicode scalar values of valid UTF-8).
    std::size_t chars() const { return chars_; }

private:
    std::string text_;
    std::size_t chars_ = 0;
};

// Unicode scalar values of a UTF-8 text (its bytes that start a character).
std::size_t count_chars(std::string_view text);

}  // namespace brenlow::channels
