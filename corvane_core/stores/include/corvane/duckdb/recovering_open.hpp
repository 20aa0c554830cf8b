#pragma once
// Opening the database file of one of the server's own stores, which must
// open whatever a crash or a damaged disk left behind, and must never lose
// what it could not read: a file it cannot use is moved aside, never
// deleted or written over.
#include <string>
#include <string_view>
#include <vector>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

// A new read-write connection to `path` for the store named `store` (logged
// under `log_target`):
// - an existing file is first checked to read whole in a process of its own
//   (store_check.hpp), with `work`, the statement batches its store's
//   start-up runs on it first, unless the server closed it cleanly and it
//   has not changed since (clean_close.hpp: the mark beside it is taken away first;
//   the log says "<store> database file closed cleanly — not checked
//   again"); what the check finds damaged is handled as below, as a crash
//   of the check is; a check that cannot judge the file is logged and the
//   file opened as it is;
// - a write-ahead log that DuckDB reports it cannot replay is moved aside
//   (as "<path>.wal.corrupt-<UTC time>"), an ERROR "<store> WAL is corrupt —
//   moved it aside and reopening" is logged, and the open is tried again;
// - a database file DuckDB cannot read (not a database file, a block whose
//   check fails, a file shorter than its header says) is moved aside with
//   its write-ahead log (as "<path>.damaged-<UTC time>"), an ERROR "<store>
//   database file cannot be read — moved it aside and starting afresh" is
//   logged and a store notice made (store_health), and a new, empty
//   database is opened in its place;
// - any other failure (a lock held by another process, no permission, a
//   full disk) is returned as DuckDB's text, and nothing is moved.
// Once open, its files are made its owner's only (keep_store_files_private),
// and its last handle's close marks it closed cleanly.
Result<SharedConnectionPtr> open_store_file(const std::string& path, std::string_view store,
                                            std::string_view log_target, const std::vector<std::string>& work = {});

namespace detail {
// True when DuckDB's open error says that replaying the write-ahead log failed.
bool is_wal_replay_failure(std::string_view error);
// True when DuckDB's error says that the database file itself cannot be read.
bool is_unreadable_file(std::string_view error);
}  // namespace detail

}  // namespace corvane::duckdb
