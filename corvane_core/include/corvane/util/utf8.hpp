#pragma once
// Small UTF-8 helpers.
#include <string>
#include <string_view>

namespace corvane::util {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

// Appends the UTF-8 encoding of `code_point` (which must be a Unicode scalar value).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace corvane::util
