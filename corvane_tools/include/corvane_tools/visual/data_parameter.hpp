#pragma once
// The `data` argument that the table and chart tools add to their
// parameter schema, so a call may bring its own data.
#include <string_view>

#include "corvane/util/json_fwd.hpp"

namespace corvane::tools::visual_tool {

inline constexpr std::string_view kTableDataDescription =
    "Optional data override: an array of rows, or {rows, columns}.";
inline constexpr std::string_view kChartDataDescription =
    "Optional data override: a full chart spec {type, title, labels, series}.";

// A copy of the schema in which an object schema's `properties` (added as
// an empty object when missing) holds a property `data` described by
// `description`, unless `properties` is not an object or already names
// `data`. Any other schema comes back unchanged; completing a completed
// schema changes nothing.
Json with_data_parameter(const Json& parameters, std::string_view description);

}  // namespace corvane::tools::visual_tool
