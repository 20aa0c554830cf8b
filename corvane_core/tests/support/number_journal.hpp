#pragma once
// The journal of a store of numbers, for the store writer's tests: one
// integer a record, its database's mark read (and made when missing), rows
// taken by the database only when somebody reads the file or flushes (the
// apply linger is an hour).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/shared_connection.hpp"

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
