#pragma once
// Reading single cells of flat result vectors.
#include <duckdb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::duckdb::detail {

bool cell_is_valid(duckdb_vector vector, idx_t row);

// The text of a VARCHAR cell (also ENUM labels and BLOB bytes); nothing for
// other kinds. The cell must be valid.
std::optional<std::string> cell_text(duckdb_vector vector, duckdb_logical_type type, idx_t row);

// Integer kinds (HUGEINT and UHUGEINT within range, DECIMAL without a
// fraction); nothing for other kinds or out-of-range values.
std::optional<std::int64_t> cell_i64(duckdb_vector vector, duckdb_logical_type type, idx_t row);

// Integer, DECIMAL and floating-point kinds as a double.
std::optional<double> cell_f64(duckdb_vector vector, duckdb_logical_type type, idx_t row);

// The SQL name of a type id, for error texts ("VARCHAR", "BIGINT", ...).
std::string_view type_name(duckdb_type id);

}  // namespace corvane::duckdb::detail
