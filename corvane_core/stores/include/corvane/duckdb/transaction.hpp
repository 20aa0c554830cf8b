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
template <class F>
auto in_transaction(Connection& conn, F&& body) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (auto begin = conn.execute_batch("BEGIN TRANSACTION"); !begin.ok()) return R(Err{begin.error()});
    try {
        R res = body();
        if (!res.ok()) {
            (void)conn.execute_batch("ROLLBACK");
            return res;
        }
        if (auto commit = conn.execute_batch("COMMIT"); !commit.ok()) {
            // Never leave a transaction open behind a failed commit.
            (void)conn.execute_batch("ROLLBACK");
            return R(Err{commit.error()});
        }
        return res;
    } catch (const std::exception& e) {
        (void)conn.execute_batch("ROLLBACK");
        return R(Err{std::string(e.what())});
    }
}

}  // namespace corvane::duckdb
