#pragma once
// One bounded round of a retention purge: at most `limit` expired rows of a
// table, the oldest first (by rowid, the order in which they were
// written), deleted with the rows of other tables that name them, in one
// transaction with the connection locked for that round only. A purge of a
// long backlog is many such rounds, each within the store's memory, with
// the store's reads and writes going on between them.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "corvane/duckdb/param.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

// What a round removed (rows of the table itself) and whether expired rows
// may remain for another round.
struct PurgeRound {
    std::uint64_t removed = 0;
    bool more = false;
};

// A table's rows that belong to a row of the purged table.
struct PurgeDependent {
    std::string_view table;
    std::string_view column;  // holds the purged table's key
};

// The expired rows of a table. The texts are the store's own SQL, never
// outside input; the condition's values are bound as parameters.
struct PurgeTable {
    std::string_view table;
    std::string_view key;      // the column the dependents name
    std::string_view expired;  // the condition of an expired row, its values as `?`
    std::vector<PurgeDependent> dependents;
};

// Deletes the first `limit` (at least 1) rows of `what.table` that meet
// `what.expired` with `params`, and their dependents' rows; `more` when the
// round was full. Exceptions become errors (shared_connection.hpp locked()).
Result<PurgeRound> purge_round(SharedConnection& db, const PurgeTable& what, const Params& params,
                               std::size_t limit);

}  // namespace corvane::duckdb
