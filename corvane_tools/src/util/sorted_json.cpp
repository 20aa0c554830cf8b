/*
 * Hands the value to config::sort_keys and returns the result.
 */
#include "corvane_tools/util/sorted_json.hpp"

#include "corvane/config/write_value.hpp"

namespace corvane::tools {

Json sorted_json(const Json& value) { return config::sort_keys(value); }

}  // namespace corvane::tools
