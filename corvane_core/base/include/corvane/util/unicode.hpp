#pragma once
// Unicode-aware text helpers over UTF-8: full case mapping and character
// classes of the whole Unicode repertoire (not only the scripts of
// util::to_lower).
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::util {

// Decodes the character that starts at byte `i`. Returns the number of bytes
// it takes; a malformed byte counts as one character U+FFFD of length 1.
std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t& out);

// Number of characters (code points) of UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Columns the text takes in a terminal: wide and full-width characters count
// two, combining marks and other zero-width characters none, the rest one.
std::size_t display_width(std::string_view text);

// Full Unicode case mapping (one character may become several).
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// Title case of one character (simple mapping).
char32_t unicode_title_char(char32_t c);

// Letters of any script and numeric characters (decimal digits, letter
// numbers, other numbers).
bool is_unicode_alnum(char32_t c);
bool is_unicode_alpha(char32_t c);
bool is_unicode_digit(char32_t c);  // decimal digits of any script
// Combining marks (non-spacing, spacing and enclosing).
bool is_unicode_mark(char32_t c);
// Connector punctuation, such as "_".
bool is_unicode_connector(char32_t c);
// The White_Space property, plus the ASCII information separators that
// the usual word splitters also treat as white space.
bool is_unicode_space(char32_t c);
bool is_unicode_cased(char32_t c);
bool is_unicode_lower(char32_t c);
bool is_unicode_upper(char32_t c);

}  // namespace corvane::util
