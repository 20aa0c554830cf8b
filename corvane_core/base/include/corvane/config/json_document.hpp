#pragma once
// JSON inputs as document trees: JSON text (members in the order written,
// repeated members kept so that readers can refuse them, every node with its
// line and column) and in-memory JSON values (members in ascending key order).
#include <string_view>

#include "corvane/config/node.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::config {

Result<Document, ConfigError> parse_json_text(std::string_view text);

Result<Document, ConfigError> document_from_json(const Json& value);

}  // namespace corvane::config
