#pragma once
// The journal of a store of numbers, for the store writer's tests: one
// integer a record, its database's mark read (and made when missing), rows
// taken by the database only when somebody reads the file or flushes (the
// apply linger is an hour).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/round_write.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/json.hpp"

namespace corvane::testkit {

inline duckdb::Journaled<std::int64_t> number_journal(const duckdb::SharedConnectionPtr& conn, const std::string& path,
                                                      std::string store) {
    std::uint64_t applied = 0;
    {
        auto guard = conn->lock();
        EXPECT_TRUE(duckdb::create_journal_mark(*guard).ok());
        applied = duckdb::read_journal_mark(*guard).value();
    }
    duckdb::Journaled<std::int64_t> journal;
    journal.path = duckdb::journal_path(path);
    journal.encode = [](const std::int64_t& n, duckdb::JournalOut& out) { out.i64(n); };
    journal.decode = [](duckdb::JournalIn& in) -> std::optional<std::int64_t> {
        const auto n = in.i64();
        if (!in.complete()) return std::nullopt;
        return n;
    };
    journal.applied = applied;
    journal.barrier = conn->barrier();
    journal.apply_linger = std::chrono::hours(1);
    journal.store = std::move(store);
    journal.checkpoint = [conn] { return duckdb::checkpoint(*conn); };
    journal.applied_now = duckdb::mark_once_reopened(conn);
    return journal;
}

// A round of numbers as write_round_or_set_aside takes it: each number run
// through `sql` as its one parameter, its dead-letter line {"n": …}.
inline duckdb::RoundRows<std::int64_t> number_rows(std::string sql) {
    duckdb::RoundRows<std::int64_t> how;
    how.insert = [sql = std::move(sql)](duckdb::Connection& c, std::span<std::int64_t* const> rows) -> Result<void> {
        for (const std::int64_t* n : rows)
            if (auto r = c.execute_cached(sql, {*n}); !r.ok()) return Err{r.error()};
        return {};
    };
    how.describe = [](const std::int64_t& n) { return Json{{"n", n}}; };
    how.done = [](std::int64_t&, const Result<void>&) {};
    return how;
}

// The numbers the database holds, read without passing the barrier.
inline std::vector<std::int64_t> numbers_held(const std::string& path) {
    auto conn = duckdb::connect(path);
    EXPECT_TRUE(conn.ok()) << conn.error();
    std::vector<std::int64_t> out;
    if (!conn.ok()) return out;
    auto rows = conn->query("SELECT n FROM numbers ORDER BY n");
    EXPECT_TRUE(rows.ok()) << rows.error();
    while (rows.ok() && rows->next()) out.push_back(rows->i64(0).value());
    return out;
}

}  // namespace corvane::testkit
