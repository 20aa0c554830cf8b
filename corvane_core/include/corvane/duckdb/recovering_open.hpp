#pragma once
// Opening a database file of a store that keeps its own connection.
#include <string>
#include <string_view>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

// A new read-write connection to `path`. A write-ahead log that DuckDB
// reports it cannot replay is moved aside (never deleted) and the open is
// tried once more; every other failure is returned as DuckDB's text.
// `store` names the store in the ERROR record logged under `log_target`.
Result<SharedConnectionPtr> open_connection_recovering_wal(const std::string& path, std::string_view store,
                                                          std::string_view log_target);

}  // namespace corvane::duckdb
