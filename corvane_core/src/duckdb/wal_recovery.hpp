#pragma once
// Opening a store file whose write-ahead log cannot be replayed.
#include <string>
#include <string_view>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb::detail {

// True when DuckDB's open error says that replaying the write-ahead log failed.
bool is_wal_replay_failure(std::string_view error);

// Opens a read-write connection to `path`. When DuckDB refuses the file only
// because its write-ahead log cannot be replayed, the log is moved aside
// (kept, as "<path>.wal.corrupt-<UTC time>"), an ERROR record
// "<store> WAL is corrupt — moved it aside and reopening" is logged under
// `log_target`, and the file is opened once more. Any other failure (a lock
// held by another process included) is returned as it is and nothing is moved.
Result<SharedConnectionPtr> open_recovering_wal(const std::string& path, std::string_view store,
                                               std::string_view log_target);

}  // namespace corvane::duckdb::detail
