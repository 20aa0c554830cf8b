#pragma once
// Result blocks of a finished tool call, as the chat front ends show them:
// the tool's display payload, or its UI description's templates rendered
// with the result, or the plain result text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/api/block.hpp"
#include "corvane/jinja/environment.hpp"
#include "corvane/json.hpp"
#include "corvane/result.hpp"

namespace corvane::visual {

// The shared template environment of tool displays: the default setup plus
// `tojson` (compact JSON; the empty text for a value without a JSON form).
// Built on first use.
const std::shared_ptr<const jinja::Environment>& jinja_env();

// Every "\n" replaced by " ↵ ".
std::string flatten_lines(std::string_view text);

// One block read from `value`; a value that is no valid block becomes a text
// block (its "markdown", "text" or "content" string, else its compact JSON).
api::Block block_from_value(const Json& value);

// `value` with every string rendered as a template with `context` and retyped
// ("True", "False", "None", JSON text, else the text). The first template
// error fails the whole value.
Result<Json, std::string> render_value(const Json& value, const Json& context);

// The blocks of one finished tool call. `ui` is the tool's UI description
// (or null), `visual` its display payload. Never fails; possibly empty.
std::vector<api::Block> render_tool_output(const Json* ui, const std::string& content, bool success,
                                           std::optional<Json> visual);

}  // namespace corvane::visual
