#pragma once
// Path rules as JSON, for a process of the server's that checks paths by the
// same rules (a database worker, say).
#include "corvane/platform/path_guard.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::platform {

Json path_rules_to_json(const PathRules& rules);
// The rules `path_rules_to_json` wrote; a value of another shape fails.
Result<PathRules> path_rules_from_json(const Json& value);

}  // namespace corvane::platform
