#pragma once
// A page of a text counted in characters, and the note that tells the model
// where the page lies in the whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/util/json_fwd.hpp"

namespace corvane::tools::builtin_tools {

// A paging argument: a JSON number written as a non-negative integer that
// fits 64 bits; anything else counts as absent.
std::optional<std::uint64_t> count_argument(const Json& args, std::string_view key);

enum class PageNote : std::uint8_t {
    total_only,   // a read from an offset still ends with the total
    offset_read,  // a read from an offset names its range
};

// The characters [start_char, start_char + max_chars) of valid UTF-8 `text`
// (max_chars 0: no limit) followed by the note.
std::string char_window(std::string_view text, std::uint64_t start_char, std::uint64_t max_chars, PageNote note);

}  // namespace corvane::tools::builtin_tools
