#pragma once
// Reading rendered texts back as data, the ways the subsystems need it.
//
// Template values inside JSON (request bodies, tool `ui` entries, workflow
// tool arguments) are rendered string by string and each rendered text is
// turned back into JSON:
//   RetypeRule::LiteralsThenJson  exact "True"/"False"/"None" become
//                                 true/false/null; else one complete JSON
//                                 document (white space around it allowed,
//                                 nesting up to 128) gives its value; else
//                                 the text (fetch and visual outputs)
//   RetypeRule::JsonOnly          the JSON rule alone (workflows)
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/jinja/context.hpp"
#include "corvane/jinja/environment.hpp"
#include "corvane/util/json_fwd.hpp"

namespace corvane::jinja {

enum class RetypeRule { LiteralsThenJson, JsonOnly };

inline constexpr std::size_t kRetypeJsonDepth = 128;

Json retype_text(std::string_view rendered, RetypeRule rule);

// Renders every string inside `tmpl` (object keys are kept as written;
// null, booleans and numbers are copied) and retypes each result. The
// first compile or render error ends the whole walk.
Result<Json, Error> render_json_template(const Environment& env, const Json& tmpl, const Context& context,
                                         RetypeRule rule, const std::string& name = {});

// Item condition of a transform `filter` step: white space trimmed; "",
// "0", "false" and "False" are false, every other text true.
bool item_condition_text_holds(std::string_view rendered);

// Workflow condition: trimmed and lower-cased; true/yes/on/1 are true,
// false/no/off/0 and "" false; any other text is the error
// "condition '<expression>' did not evaluate to a boolean: <normalised>".
Result<bool, std::string> read_condition_text(std::string_view expression, std::string_view rendered);

// Count of a take/skip step: trimmed; an optional "+" and decimal digits
// that fit 64 bits give the number, anything else 0.
std::uint64_t read_count_text(std::string_view rendered);

}  // namespace corvane::jinja
