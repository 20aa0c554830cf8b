#pragma once
// What a log line writes of a record's texts. A record's message and field
// values may hold what came from outside (a name a client sent, a model's
// answer, a provider's error), so every text of a line is written so that it
// can neither end the line, start another, nor steer a terminal, and so that
// one record gives a line of bounded length:
// - a line feed, carriage return and tab become \n, \r and \t; every other
//   control character (U+0000 to U+001F, U+007F, U+0080 to U+009F) becomes
//   \u followed by its four hexadecimal digits (ESC is \u001b); a byte that
//   is not part of well-formed UTF-8 becomes \x and its two digits. Every
//   other character, the backslash included, is written as it is.
// - at most kMaxLogValueBytes bytes of a field value (and of the target and a
//   field name) and kMaxLogMessageBytes bytes of the message are written, cut
//   at a character's end (never inside an escape), followed by the marker
//   "...[N bytes cut]", N counting the bytes of the text left out.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::log {

inline constexpr std::size_t kMaxLogValueBytes = 512;
inline constexpr std::size_t kMaxLogMessageBytes = 2048;

// Appends `text` to `out` in the form above, at most `cap` bytes of it
// written (the marker after them).
void append_line_text(std::string& out, std::string_view text, std::size_t cap);

}  // namespace corvane::log
