#pragma once
// Text pieces shared by the developer command lines' reports: JSON in its
// indented form, padding to terminal columns, cutting by characters, and
// lines of a text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/json_fwd.hpp"

namespace corvane::devcli {

// Two blanks per level, one member or element per line, ": " after a key,
// members in ascending byte order of their keys, "{}" and "[]" for empty
// containers, characters outside ASCII written as they are.
std::string pretty_json(const Json& value);

// The text followed by blanks up to `width` terminal columns (as
// util::display_width counts them), so that a frame's right border lines up
// whatever script the text is in; a wider text comes back whole.
std::string pad_right(std::string_view text, std::size_t width);

// A text of more than `limit` characters becomes its first `limit`
// characters and "..."; a shorter one comes back unchanged.
std::string shorten(std::string_view text, std::size_t limit);

// The lines of a text split at "\n", a "\r" before the "\n" dropped; a final
// "\n" makes no extra empty line and an empty text has no line at all.
std::vector<std::string_view> text_lines(std::string_view text);

// The number of characters of a text.
std::size_t char_count(std::string_view text);

}  // namespace corvane::devcli
