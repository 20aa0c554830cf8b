#pragma once
// What workflow definitions compute from a run context: conditions, dotted
// paths and JSON values with templates inside. The context is only read.
//
// A run context is a JSON object whose top-level keys are kept in ascending
// byte order; set_context_key keeps it so.
#include <optional>
#include <string>
#include <string_view>

#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::workflow {

// Renders the expression as a whole template and reads the text as a
// boolean: trimmed and lower-cased, true/yes/on/1 and false/no/off/0/"";
// any other text is "condition '<expression>' did not evaluate to a boolean: <text>".
corvane::Result<bool, std::string> eval_condition(std::string_view expression, const corvane::Json& context);

// The value at a dotted path of object keys (no array positions), or none.
std::optional<corvane::Json> resolve_path(const corvane::Json& context, std::string_view path);

// Every string inside `value` rendered against the context and read back as
// JSON when the whole text is one JSON document (else kept as text); object
// keys are kept; the first rendering error ends the walk.
corvane::Result<corvane::Json, std::string> render_value(const corvane::Json& value, const corvane::Json& context);

// Writes `key` into the context object, replacing a value already there and
// keeping the keys in ascending byte order.
void set_context_key(corvane::Json& context, const std::string& key, corvane::Json value);

}  // namespace brenlow::workflow
