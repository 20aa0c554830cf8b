#pragma once
// Reading JSON text with a bound on its nesting, and how deeply JSON nests:
// recursive work over a value (copying, writing it as text, converting it for
// a script engine) takes stack for every level.
#include <cstddef>
#include <optional>
#include <string_view>

#include "corvane/util/json.hpp"

namespace corvane {

// The one JSON value of `text` (JSON white space around it allowed, nothing
// else), or nothing when the text is no such value or nests arrays and
// objects more than `max_depth` levels deep ("[[1]]" nests two).
std::optional<Json> parse_json_within_depth(std::string_view text, std::size_t max_depth);

// The deepest nesting of arrays and objects in a text read as JSON (strings
// skipped; any text is counted), found without recursion.
std::size_t json_text_nesting(std::string_view text);
// The same for a value ("[[1]]" nests two, a scalar none).
std::size_t json_nesting(const Json& value);

// True when recursive work over JSON nested `depth` levels stays within the
// stack this thread has left.
bool nesting_fits_stack(std::size_t depth);
inline bool json_fits_stack(const Json& value) { return nesting_fits_stack(json_nesting(value)); }

}  // namespace corvane
