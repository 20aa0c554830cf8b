#pragma once
// A script value as a document tree. Script integers, host integers (with
// their width), characters and blobs keep their kind; function pointers,
// timestamps and host objects become opaque nodes that readers refuse.
#include "corvane/config/node.hpp"
#include "corvane/util/result.hpp"
#include "corvane/script/value.hpp"

namespace corvane::config {

Result<Document, ConfigError> document_from_script(const script::Value& value);

}  // namespace corvane::config
