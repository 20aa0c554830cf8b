#pragma once
// Applying the `transform` steps of an extraction rule to an extracted value.
// Applying never fails: a value of a kind a step does not handle has a
// defined result, and a count that cannot be worked out is 0.
#include <cstdint>
#include <functional>
#include <vector>

#include "corvane/jinja/environment.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane_tools/pagedrift/field_config.hpp"

namespace corvane::tools::pagedrift {

// Turns the count of a `take` or `skip` step into a number.
using CountResolver = std::function<std::uint64_t(const TransformCount&)>;

// One step; `filter` leaves the value unchanged here.
Json apply_transform(const ValueTransform& step, const Json& value, const CountResolver& counts);
// The steps in order. `filter` acts only when both the input and the
// environment are given, and only on an array.
Json apply_transforms(const Json& value, const std::vector<ValueTransform>& steps, const CountResolver& counts,
                      const Json* input = nullptr, const jinja::Environment* env = nullptr);

// A count as the extraction resolves it: a number as it is; a template
// rendered with `input`, trimmed, read as an unsigned decimal (an optional
// "+"); anything else 0.
std::uint64_t resolve_count(const TransformCount& count, const jinja::Environment& env, const Json& input);
// The same, as the count resolver of field extraction.
std::uint64_t render_optional_template(const TransformCount& count, const jinja::Environment& env,
                                       const Json& input);

// The text form of a value: a text itself, anything else its compact JSON.
std::string text_form(const Json& value);

}  // namespace corvane::tools::pagedrift
