#pragma once
// The rows of an executed statement, read one row at a time.
#include <duckdb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

class QueryResult {
public:
    // Takes ownership of an executed result.
    explicit QueryResult(std::unique_ptr<duckdb_result> result);
    ~QueryResult();
    QueryResult(QueryResult&&) noexcept;
    QueryResult& operator=(QueryResult&&) noexcept;
    QueryResult(const QueryResult&) = delete;
    QueryResult& operator=(const QueryResult&) = delete;

    // Rows inserted, updated or deleted, as DuckDB reports them.
    std::uint64_t rows_changed() const;
    std::size_t column_count() const;
    std::string column_name(std::size_t col) const;

    // Moves to the next row; false at the end, or when fetching failed
    // (fetch_error() then tells why).
    bool next();
    const std::optional<std::string>& fetch_error() const { return fetch_error_; }

    // Readers of the current row's cells. A read fails when the cell is NULL
    // (except the optional forms) or holds a value of another kind or range.
    bool is_null(std::size_t col) const;
    Result<std::string> text(std::size_t col) const;
    Result<std::optional<std::string>> opt_text(std::size_t col) const;
    Result<std::int64_t> i64(std::size_t col) const;
    Result<std::optional<std::int64_t>> opt_i64(std::size_t col) const;
    Result<double> f64(std::size_t col) const;
    // The cell as JSON (value_to_json); total.
    Json json(std::size_t col) const;

    // The current row's cell as DuckDB holds it, for readers with a
    // conversion of their own; nothing for a column that does not exist.
    struct RawCell {
        duckdb_vector vector;
        duckdb_logical_type type;
        idx_t row;
    };
    std::optional<RawCell> raw_cell(std::size_t col) const;

private:
    struct Column;
    const Column* column(std::size_t col) const;
    void release_chunk();

    std::unique_ptr<duckdb_result> result_;
    duckdb_data_chunk chunk_ = nullptr;
    std::size_t chunk_rows_ = 0;
    std::size_t row_ = 0;
    bool started_ = false;
    std::vector<Column> columns_;
    std::optional<std::string> fetch_error_;
};

}  // namespace corvane::duckdb
