#pragma once
// YAML text to a document tree: the first document of the stream only (a
// second one fails), nesting of at most 128 levels, aliases kept as links to
// their anchored node, every node with its line and column.
#include <string_view>

#include "corvane/config/node.hpp"
#include "corvane/util/result.hpp"

namespace corvane::config {

Result<Document, ConfigError> parse_yaml(std::string_view text);

}  // namespace corvane::config
