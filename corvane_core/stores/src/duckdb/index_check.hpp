#pragma once
// Every index of a database walked whole, for the store check
// (box_worker.cpp). DuckDB reads an index only along the keys it looks up,
// and a checkpoint writes back only the parts of an index that changed, so
// an index whose blocks a torn or spliced copy mixed up reads as sound until
// a write meets the damage (an internal error at the commit, or a fault).
// Here each index of each table of the database is loaded and walked node by
// node with DuckDB's own verification, which reads every block of it.
#include "corvane/duckdb/connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb::detail {

// Fails with DuckDB's error for the first index that does not walk; a fault
// ends the process (the check's worker, which takes that for damage).
Result<void> read_indexes_whole(Connection& conn);

}  // namespace corvane::duckdb::detail
