#pragma once
// One round of a store's writer (batch_writer.hpp): the rows in one
// transaction or, when the database refuses that for a fault of some row,
// each row in a transaction of its own, so that only the faulty row fails.
// A row the database refuses alone is set aside in the store's dead-letter
// file (dead_letters.hpp) and, with a journal, the journal's mark moves past
// it in the database, so that neither the rows behind it nor the next start
// stop there. Rows the database cannot write now (a full disk, no inode, a
// closed file) are never set aside: the round stops there and the writer
// tries them again.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/duckdb/database.hpp"
#include "corvane/duckdb/dead_letters.hpp"
#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/json_fwd.hpp"

namespace corvane::duckdb {

template <class Row>
struct RoundRows {
    // Writes the rows, in order, inside the caller's transaction.
    std::function<Result<void>(Connection&, std::span<Row* const>)> insert;
    // The row whole, as its dead-letter line keeps it.
    std::function<Json(const Row&)> describe;
    // The end of each row: stored, or refused with the database's error
    // (and set aside).
    std::function<void(Row&, const Result<void>&)> done;
};

// Writes `round` (round[0] at journal position `first`, when the store keeps
// a journal) and says how far it got. `dead` null: a refused row is only
// logged (a store without files, in memory).
template <class Row>
RoundOutcome write_round_or_set_aside(SharedConnection& db, DeadLetters* dead, const RoundRows<Row>& how,
                                      std::span<Row> round, std::optional<std::uint64_t> first) {
    if (round.empty()) return RoundOutcome::all(0);
    auto write = [&](std::span<Row* const> rows, std::optional<std::uint64_t> mark) {
        return locked(db, [&](Connection& conn) {
            return in_transaction(conn, [&]() -> Result<void> {
                if (auto r = how.insert(conn, rows); !r.ok()) return r;
                if (mark) return stamp_journal_mark(conn, *mark);
                return {};
            });
        });
    };
    std::vector<Row*> all;
    all.reserve(round.size());
    for (auto& row : round) all.push_back(&row);
    auto together = write(all, first ? std::optional<std::uint64_t>(*first + round.size() - 1) : std::nullopt);
    if (together.ok()) {
        for (auto& row : round) how.done(row, together);
        return RoundOutcome::all(round.size());
    }
    if (cannot_write_now(together.error())) return {0, together.error()};
    for (std::size_t i = 0; i < round.size(); ++i) {
        Row* row = &round[i];
        const std::optional<std::uint64_t> position = first ? std::optional<std::uint64_t>(*first + i) : std::nullopt;
        auto alone = round.size() == 1 ? together : write(std::span<Row* const>(&row, 1), position);
        if (alone.ok()) {
            how.done(*row, alone);
            continue;
        }
        if (cannot_write_now(alone.error())) return {i, alone.error()};
        // The database refuses this row itself: it is set aside, and the
        // journal must not bring it back.
        if (dead) {
            if (auto kept = dead->keep(how.describe(*row), alone.error(), position); !kept.ok())
                return {i, "a row the database refused cannot be set aside: " + kept.error()};
        } else {
            log::error(kWriterLogTarget, "store refused a row", {{"error", alone.error()}});
        }
        if (position) {
            auto stamped = locked(db, [&](Connection& conn) {
                return in_transaction(conn, [&] { return stamp_journal_mark(conn, *position); });
            });
            if (!stamped.ok()) return {i, stamped.error()};
        }
        how.done(*row, alone);
    }
    return RoundOutcome::all(round.size());
}

}  // namespace corvane::duckdb
