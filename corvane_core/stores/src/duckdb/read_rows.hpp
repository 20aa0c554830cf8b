#pragma once
// The rows of a query's result as JSON objects, for the operations that hand
// them to a caller.
#include <cstddef>

#include "corvane/duckdb/access.hpp"
#include "corvane/duckdb/query_result.hpp"

namespace corvane::duckdb::detail {

// The rows of a result, at most `limit`, one more looked at for `has_more`.
Result<QueryRows> read_rows(QueryResult& res, std::size_t limit);

}  // namespace corvane::duckdb::detail
