#pragma once
// The YAML 1.2 core schema for plain scalars, and the number forms that the
// typed readers accept.
#include <optional>
#include <string_view>

#include "corvane/config/node.hpp"

namespace corvane::config::yaml_scalar {

// Sets kind and value of a plain scalar `node` from its text by the core schema:
// null, boolean, integer (decimal, 0x, 0o, 0b; up to 128 bits), float, or string.
void resolve_plain(Node& node);

// A finite decimal number in `text` (optional sign, digits with optional
// fraction and exponent; leading zeros allowed). Nothing otherwise.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace corvane::config::yaml_scalar
