#pragma once
// Small UTF-8 helpers.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::util {

// The length of the well-formed sequence that starts at byte `i` of `text`
// (1 to 4), or 0 when none does.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with each invalid sequence replaced by one U+FFFD: a byte that can
// start no well-formed sequence, or the longest start of one that breaks off
// (so "\xE2\x82" followed by "A" gives one U+FFFD and the "A").
std::string to_utf8_lossy(std::string_view text);

// `text` with each invalid sequence replaced by one U+FFFD, where a broken
// multi-byte form counts whole as far as its continuation bytes go (so the
// overlong "\xE0\x80\x80" gives one U+FFFD where to_utf8_lossy gives three).
// Model answers and configuration texts are read in this form.
std::string sanitize_utf8(std::string_view text);

// Appends the UTF-8 encoding of `code_point` (which must be a Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace corvane::util
