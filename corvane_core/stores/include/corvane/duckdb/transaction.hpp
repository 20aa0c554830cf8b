#pragma once
// Running a sequence of statements as one transaction.
#include <exception>
#include <string>
#include <type_traits>

#include "corvane/duckdb/connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

// Runs `body` (returning a Result) between "BEGIN TRANSACTION" and "COMMIT".
// When `body` fails (or throws), "ROLLBACK" runs, its own outcome ignored, and
// the body's error is returned; a failing BEGIN or COMMIT returns its error.
// The three come from the connection's statement cache: a store's writer
// runs a transaction for every round it writes, and parsing and planning
// "BEGIN TRANSACTION" and "COMMIT" afresh each time cost as much as the
// rows of a small round.
template <class F>
auto in_transaction(Connection& conn, F&& body) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    const auto rollback = [&conn] { (void)conn.execute_cached("ROLLBACK"); };
    if (auto begin = conn.execute_cached("BEGIN TRANSACTION"); !begin.ok()) return R(Err{begin.error()});
    try {
        R res = body();
        if (!res.ok()) {
            rollback();
            return res;
        }
        if (auto commit = conn.execute_cached("COMMIT"); !commit.ok()) {
            // Never leave a transaction open behind a failed commit.
            rollback();
            return R(Err{commit.error()});
        }
        return res;
    } catch (const std::exception& e) {
        rollback();
        return R(Err{std::string(e.what())});
    }
}

}  // namespace corvane::duckdb
