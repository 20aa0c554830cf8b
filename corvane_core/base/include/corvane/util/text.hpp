#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::util {

// Removes Unicode white space from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);
// Removes Unicode white space from the end only.
std::string_view trim_end_unicode(std::string_view text);
// The pieces of UTF-8 text between runs of Unicode white space, in order.
std::vector<std::string> split_unicode_space(std::string_view text);

// True when the text is empty after trim_unicode.
inline bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// Starts-with / ends-with shorthands.
inline bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Equal texts when ASCII letters are compared without regard to case.
bool ascii_iequals(std::string_view a, std::string_view b);

// Whether the text holds a control character: a byte 0x00 to 0x1F or 0x7F,
// or U+0080 to U+009F in UTF-8 (the bytes 0xC2 0x80 to 0xC2 0x9F).
bool has_control_character(std::string_view text);

// Lower-cases ASCII and Cyrillic letters (the scripts this system's texts use).
std::string to_lower(std::string_view text);

// The longest prefix of UTF-8 text that holds at most `chars` characters
// (Unicode scalar values).
std::string_view utf8_prefix(std::string_view text, std::size_t chars);

// The largest character boundary of UTF-8 text at or below byte `pos`.
std::size_t utf8_floor(std::string_view text, std::size_t pos);

// The text in the debug form of a quoted string: quotes and backslashes
// escaped, tab, carriage return, line feed and NUL as \t \r \n \0, other
// control characters as \u{hex}.
std::string debug_quote(std::string_view text);

// Text made safe for HTML content and double-quoted attributes: "&", "<",
// ">" and the double quote become entities.
std::string html_escape(std::string_view text);
// The same for element content only: the double quote stays.
std::string html_escape_text(std::string_view text);

}  // namespace corvane::util
