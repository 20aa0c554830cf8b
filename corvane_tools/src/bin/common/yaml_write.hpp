#pragma once
// Generic values written as block-style YAML text, mapping keys in
// ascending byte order. The text reads back, through the configuration
// reader, as the same value.
#include <string>

#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::devcli {

// The YAML text of `value`, ending with a line break; the emitter's problem
// when it cannot be written.
Result<std::string, std::string> to_yaml_text(const Json& value);

}  // namespace corvane::devcli
