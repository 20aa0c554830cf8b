#pragma once
// The store connection registry: the event database and the cron, benchmark,
// user-identity, workflow and monitor stores (and the trace tool) get their
// connection here, so that every opener of one database file shares one
// connection, and so one mutex, while any of them holds it.
#include <string_view>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

// Keeps a store's database file, and what DuckDB and the store create
// beside it (write-ahead log, journal, ...), from every tool from now on
// (platform::protect_path). Every store open below calls it first.
void protect_store_files(std::string_view path);

// A store's files are its owner's only: the database file and every name
// beside it that begins with its name and a dot (write-ahead log, journal,
// dead-letter file, copies set aside) made 0600 (a folder 0700) when they
// grant their group or others anything, whoever made them. Every store open
// below calls it once the file is open; a file that cannot be changed is
// logged under `log_target`.
void keep_store_files_private(std::string_view path, std::string_view log_target);

// The live connection of the file's connection key (canonical_key), or a new
// connection on `path` (DuckDB's default configuration, the file created when
// missing; its directory must exist), registered weakly. Runs no statement on
// it. The error is DuckDB's text; nothing is registered then.
Result<SharedConnectionPtr> open_store_connection(std::string_view path);

// The same for the server's own store named `store`: a new connection is
// opened as open_store_file does (a damaged file moved aside), with its
// messages logged under `log_target`.
Result<SharedConnectionPtr> open_store_connection(std::string_view path, std::string_view store,
                                                  std::string_view log_target);

// open_store_connection after making the file's folder, then `schema` (the
// statements that create what is missing) run under the connection's lock.
// The error is the folder's or DuckDB's text.
Result<SharedConnectionPtr> open_store_with_schema(std::string_view path, std::string_view schema);
// The same for the server's own store named `store` (open_store_file).
Result<SharedConnectionPtr> open_store_with_schema(std::string_view path, std::string_view schema,
                                                   std::string_view store, std::string_view log_target);

}  // namespace corvane::duckdb
