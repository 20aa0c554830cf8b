#pragma once
// JSON text given to a command line: one value, nested at most as deeply as
// the tools' own reader allows, objects with their keys in ascending byte
// order. A byte-order mark is not white space here: a text that starts
// with one is refused (the readers of argument files remove them first).
#include <string>
#include <string_view>

#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::devcli {

Result<Json, std::string> parse_json_text(std::string_view text);

}  // namespace corvane::devcli
