#pragma once
// Pieces shared by the subsystems' additions to their template environments.
#include <optional>
#include <string>
#include <string_view>

#include "corvane/jinja/value.hpp"

namespace corvane::tools {

// Compact JSON text of a value: no spaces, non-ASCII written as is, only
// the escapes JSON requires; maps as objects in map order, none and
// undefined as null. Empty when the value has no JSON form.
std::optional<std::string> compact_json(const jinja::Value& value);

// The process environment variable, read now; empty when it is not set or
// its value is not valid UTF-8.
std::optional<std::string> read_env_var(const std::string& name);

}  // namespace corvane::tools
