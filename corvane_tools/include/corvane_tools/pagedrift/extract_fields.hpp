#pragma once
// The `extract` section of a web-fetch tool evaluated against one document:
// the result object (one member per entry) and the warnings of the fields
// that did not resolve. Never fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/ordered_map.hpp"
#include "corvane/jinja/environment.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/pagedrift/field_config.hpp"

namespace corvane::tools::pagedrift {

struct ExtractedFields {
    Json result = Json::object();
    std::vector<std::string> warnings;  // "field: message"
};

// The value at a path after rendering it with `input` (a render that fails
// or gives nothing leaves the path as written).
std::optional<Json> render_with_context(const Json& value, std::string_view path, const jinja::Environment* env,
                                        const Json* input);

ExtractedFields extract_fields(const Json& document, const config::OrderedMap<FieldConfig>& extract,
                               const jinja::Environment& env, const Json& input);

}  // namespace corvane::tools::pagedrift
