#pragma once
// JSON as the tools hand it on: object members in ascending key order at
// every level.
#include "corvane/util/json_fwd.hpp"

namespace corvane::tools {

Json sorted_json(const Json& value);

}  // namespace corvane::tools
