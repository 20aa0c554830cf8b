#pragma once
// Reading JSON text with a bound on its nesting.
#include <cstddef>
#include <optional>
#include <string_view>

#include "corvane/util/json.hpp"

namespace corvane {

// The one JSON value of `text` (JSON white space around it allowed, nothing
// else), or nothing when the text is no such value or nests arrays and
// objects more than `max_depth` levels deep ("[[1]]" nests two).
std::optional<Json> parse_json_within_depth(std::string_view text, std::size_t max_depth);

}  // namespace corvane
