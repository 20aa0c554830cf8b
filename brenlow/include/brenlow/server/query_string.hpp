#pragma once
// The query of a request target as form-encoded pairs ("+" is a space,
// "%XX" a byte), without anything of the router: outside input read on its
// own (and fuzzed so).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/util/result.hpp"

namespace brenlow::server {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of a request target's query, in order. A decoded name or value
// that is not UTF-8 is an error ("invalid UTF-8 in query string").
corvane::Result<QueryPairs> parse_query_pairs(std::string_view target);

// The same pairs with every invalid UTF-8 sequence replaced by U+FFFD.
QueryPairs query_pairs_lossy(std::string_view target);

}  // namespace brenlow::server
