#pragma once
// What a stopped server's stores hold, read back by the tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "corvane/duckdb/connection.hpp"

namespace brenlow::testkit {

// One count per key from a query over (key, count) rows of the database `db`.
inline std::map<std::string, std::int64_t> row_counts(const std::filesystem::path& db, const std::string& sql) {
    std::map<std::string, std::int64_t> out;
    auto conn = corvane::duckdb::connect(db.string());
    EXPECT_TRUE(conn.ok()) << conn.error();
    if (!conn.ok()) return out;
    auto rows = conn->query(sql);
    EXPECT_TRUE(rows.ok()) << rows.error();
    if (!rows.ok()) return out;
    while (rows->next()) out[rows->text(0).value()] = rows->i64(1).value();
    return out;
}

}  // namespace brenlow::testkit
