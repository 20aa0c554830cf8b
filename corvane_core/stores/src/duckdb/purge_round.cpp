/*
 * Deletes one bounded batch of expired rows from a table, together with the rows of other tables
 * that refer to them. A first query fixes the batch as a highest rowid, and the deletes then reuse
 * the same condition up to that rowid. Bound and deletes run in one transaction on the locked
 * connection, so a caller can clear a backlog in several short rounds.
 */
#include "corvane/duckdb/purge_round.hpp"

#include <algorithm>
#include <string>

#include "corvane/duckdb/memory.hpp"
#include "corvane/duckdb/transaction.hpp"

namespace corvane::duckdb {
namespace {

// The last rowid of the round and how many rows it holds.
struct Bound {
    std::int64_t last_rowid = 0;
    std::uint64_t rows = 0;
};

Result<Bound> round_bound(Connection& conn, const PurgeTable& what, const Params& params, std::size_t limit) {
    const std::string sql = "SELECT max(r), count(*) FROM (SELECT rowid AS r FROM " + std::string(what.table) +
                            " WHERE " + std::string(what.expired) + " ORDER BY rowid LIMIT ?)";
    // The condition's own placeholders come first in the SQL text, so the limit has to be appended
    // last.
    Params bound = params;
    bound.emplace_back(static_cast<std::int64_t>(limit));
    auto rows = conn.query_cached(sql, bound);
    if (!rows.ok()) return Err{rows.error()};
    if (!rows->next()) return Err{rows->fetch_error().value_or("the round's bound has no row")};
    auto count = rows->i64(1);
    if (!count.ok()) return Err{count.error()};
    Bound out;
    out.rows = static_cast<std::uint64_t>(*count);
    // Over no rows max(r) is NULL, which i64 would report as an error, so the count is read first
    // and an empty round ends here.
    if (out.rows == 0) return out;
    auto last = rows->i64(0);
    if (!last.ok()) return Err{last.error()};
    out.last_rowid = *last;
    return out;
}

}  // namespace

Result<PurgeRound> purge_round(SharedConnection& db, const PurgeTable& what, const Params& params,
                               std::size_t limit) {
    // A limit of 0 would select nothing and the purge would never advance.
    limit = std::max<std::size_t>(limit, 1);
    const std::string table(what.table);
    const std::string in_round = " WHERE " + std::string(what.expired) + " AND rowid <= ?";
    auto done = locked(db, [&](Connection& conn) {
        return in_transaction(conn, [&]() -> Result<PurgeRound> {
            auto bound = round_bound(conn, what, params, limit);
            if (!bound.ok()) return Err{bound.error()};
            if (bound->rows == 0) return PurgeRound{};
            Params round = params;
            round.emplace_back(bound->last_rowid);
            // Dependents go first: their subquery finds the keys through the expired rows, which
            // must still be there.
            for (const auto& dep : what.dependents) {
                auto gone = conn.execute_cached("DELETE FROM " + std::string(dep.table) + " WHERE " +
                                                    std::string(dep.column) + " IN (SELECT " + std::string(what.key) +
                                                    " FROM " + table + in_round + ")",
                                                round);
                if (!gone.ok()) return Err{gone.error()};
            }
            auto removed = conn.execute_cached("DELETE FROM " + table + in_round, round);
            if (!removed.ok()) return Err{removed.error()};
            // A full round reports that more may remain. With 250 expired rows and a limit of 100,
            // the rounds find 100, 100 and 50, and only the last says it is done; with exactly
            // 100, a second, empty round says so.
            return PurgeRound{*removed, bound->rows >= limit};
        });
    });
    // The buffers a round freed go back to the system at once: DuckDB's
    // allocator would keep them, and a backlog's rounds would add up to
    // twice the store's memory limit.
    release_free_memory();
    return done;
}

}  // namespace corvane::duckdb
