#pragma once
// The arguments a model gives a tool call: JSON text, read the way the tool
// gets them.
#include <string>
#include <string_view>

#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane {

// The arguments as a value. Text that is no JSON value is null (the tool
// then says what it misses). Text nested more than kMaxJsonDepth levels is
// refused: the error says so, and is what the model is told instead of a
// result.
Result<Json, std::string> read_tool_arguments(std::string_view text);

}  // namespace corvane
