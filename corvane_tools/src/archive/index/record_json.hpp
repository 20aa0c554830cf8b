#pragma once
// The JSON layer under the archive's records: one parse gives the value and
// the first top-level key given twice, so that opening can index a record
// by its url and learn whether it is a valid record from the same parse.
#include <optional>
#include <string>
#include <string_view>

#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/archive/archive_index.hpp"

namespace corvane::tools::archive::detail {

struct ParsedJson {
    Json value;
    std::optional<std::string> repeated_key;  // of the top-level object
};

// The one JSON value of `text` (white space around it allowed).
Result<ParsedJson, std::string> parse_json(std::string_view text);

// The record of a parsed value.
Result<ArchiveDoc, std::string> doc_from_json(const ParsedJson& parsed);

}  // namespace corvane::tools::archive::detail
