/*
 * Parses the argument text of a tool call; text nested too deeply gives an error, while other
 * unparsable text becomes JSON null.
 */
#include "corvane/kernel/tool_arguments.hpp"

#include <utility>

#include "corvane/util/json_parse.hpp"

namespace corvane {

Result<Json, std::string> read_tool_arguments(std::string_view text) {
    auto parsed = read_json(text);
    if (parsed) return std::move(*parsed);
    if (parsed.error().too_deep) return Err{"invalid tool call arguments: " + parsed.error().message};
    return Json(nullptr);
}

}  // namespace corvane
