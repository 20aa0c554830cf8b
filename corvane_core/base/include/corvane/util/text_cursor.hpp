#pragma once
// A read position in a UTF-8 text with its line (from 1) and column (in
// characters, 0 before the first one of a line), for hand-written parsers.
#include <cstddef>
#include <string_view>

namespace corvane::util {

class TextCursor {
protected:
    explicit TextCursor(std::string_view text) : s_(text) {}

    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return s_[pos_]; }
    // Steps over one byte; continuation bytes of a character do not move the column.
    void advance() {
        const auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '\n') {
            ++line_;
            column_ = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++column_;
        }
        ++pos_;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 0;
};

}  // namespace corvane::util
