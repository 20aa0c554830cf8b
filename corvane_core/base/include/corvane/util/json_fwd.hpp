#pragma once
// The system's JSON value type, declared: for a header that only names it
// (a member held in a config::Boxed, a function's parameter or result). A
// source that builds, reads or copies a value includes corvane/util/json.hpp.
#include <nlohmann/json_fwd.hpp>

namespace corvane {

using Json = nlohmann::ordered_json;

}  // namespace corvane
