#pragma once
// Every index of a database read whole, for the store check (box_worker.cpp).
// DuckDB reads an index only along the keys it looks up, and a checkpoint
// writes back only the parts of an index that changed, so an index whose
// blocks a torn or spliced copy mixed up reads as sound until a write meets
// the damage (an internal error at the commit, or a fault). Here:
// - each key of the table (its primary key, each unique constraint) is looked
//   up for every row: the rows are inserted again, ignoring conflicts, in a
//   transaction that is rolled back, and each must meet its own key;
// - each index made with CREATE INDEX is dropped and made again from its
//   table (the table already read whole), so that a damaged one is replaced.
#include <string>
#include <vector>

#include "corvane/duckdb/connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb::detail {

// `tables`: the tables of the database, quoted and qualified ("schema"."t").
// Fails with DuckDB's error, or with a text naming the table whose key
// misses rows.
Result<void> read_indexes_whole(Connection& conn, const std::vector<std::string>& tables);

}  // namespace corvane::duckdb::detail
