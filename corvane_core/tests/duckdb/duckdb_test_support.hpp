#pragma once
// Helpers for tests that look inside DuckDB databases.
#include <gtest/gtest.h>

#include <string>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/duckdb/value_json.hpp"
#include "corvane/util/json.hpp"

namespace corvane::testkit {

// The rows of `sql` as compact JSON text: an array of arrays, one per row.
inline std::string rows_text(duckdb::Connection& conn, const std::string& sql) {
    auto res = conn.query(sql);
    if (!res.ok()) return "error: " + res.error();
    Json rows = Json::array();
    while (res->next()) {
        Json row = Json::array();
        for (std::size_t i = 0; i < res->column_count(); ++i) row.push_back(res->json(i));
        rows.push_back(std::move(row));
    }
    return duckdb::json_text(rows);
}

inline std::string rows_text(duckdb::SharedConnection& shared, const std::string& sql) {
    auto conn = shared.lock();
    return rows_text(*conn, sql);
}

// A single integer read by `sql`, or -1 when it fails.
inline std::int64_t count_of(duckdb::SharedConnection& shared, const std::string& sql) {
    auto conn = shared.lock();
    auto n = conn->query_count(sql);
    return n.ok() ? n.value() : -1;
}

}  // namespace corvane::testkit
