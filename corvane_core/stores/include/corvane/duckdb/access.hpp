#pragma once
// The DuckDB access layer of the data tools and scripts: one shared
// connection per database file for the whole process, and three operations
// on it. What the SQL may open besides the database is outside_files.hpp.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

// The shared connection of `path` (a file or ":memory:"). The first open of a
// key creates the file's directory, opens the file and runs each `init` text
// (a batch of statements) in order; later opens of the key return the same
// connection and run nothing. ":memory:" is one in-memory database for the
// whole process. Connections stay registered until the process ends.
// Errors: the file system's or DuckDB's text, or "init failed: " followed by
// DuckDB's text (nothing is registered then).
// In read-only mode (set_read_only) files are opened with access_mode
// READ_ONLY through a registry of their own, no directory is created and
// `init` is not run.
Result<SharedConnectionPtr> open_shared_connection(std::string_view path, const std::vector<std::string>& init = {});

// The process-wide read-only switch, read at every open.
void set_read_only(bool on);
bool read_only();

// A plain-text description of the schema `main` (or one table of it).
Result<std::string> describe_schema(SharedConnection& conn, const std::optional<std::string>& table);

struct QueryRows {
    std::vector<std::string> columns;  // result order, names as DuckDB reports them
    std::vector<Json> rows;            // one object per row, keys in ascending byte order
    bool has_more = false;             // the limit stopped the reading before the last row
};

// Runs `sql` (no parameters) and reads at most `limit` rows as JSON objects.
Result<QueryRows> query_json(SharedConnection& conn, std::string_view sql, std::size_t limit);

// Runs every statement of `sql` (as DuckDB's parser finds them) and reads at
// most `limit` rows of the last as JSON objects; the others run first, all
// under one hold of the connection. With `select_only`, every statement must
// be a SELECT (checked before any runs; nothing when one is not) and they
// run in a read-only transaction, rolled back once the rows are read: a
// SELECT that would still write (nextval of a sequence) fails with DuckDB's
// error and nothing changes.
Result<std::optional<QueryRows>> query_statements(SharedConnection& conn, std::string_view sql, std::size_t limit,
                                                  bool select_only);

// Runs `sql` for its count of changed rows. A text of one statement (as
// DuckDB's parser finds them) gives that statement's count; several run as
// one batch and give 0; no statement at all is the error "empty SQL".
Result<std::uint64_t> execute_sql(SharedConnection& conn, std::string_view sql);

}  // namespace corvane::duckdb
