#pragma once
// SQL a model wrote, checked before it runs from DuckDB's own parse and plan
// of each statement, never from its text: a reading call runs only queries,
// a changing call also what changes and defines the database's own tables,
// views, sequences, macros, types and schemas; settings, pragmas, calls of
// configuration or logging functions, secrets, extensions, ATTACH and
// DETACH, COPY, EXPORT and IMPORT, transactions, prepared statements and
// EXPLAIN are refused, and so is every table function that is not one of
// the reading ones (range, the file readers, the catalog's listings).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/duckdb/access.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

enum class ModelSqlUse : std::uint8_t {
    Read,   // queries only
    Write,  // queries, changes and definitions of the database's own objects
};

// Why a model's SQL did not run (or failed while it ran).
struct ModelSqlError {
    std::string message;
    // A statement of a kind the use does not allow (a change in a query, a setting).
    bool statement_kind = false;
};

// The statements of `sql`, each as its own text, as DuckDB's parser finds them.
Result<std::vector<std::string>> model_statements(Connection& conn, std::string_view sql);

// Why one statement may not run for `use`: "… is not allowed here"; nothing
// when it may. Planning it (which reads the catalog, and the files a reading
// function names, through the instance's guard) runs nothing of it.
Result<void, ModelSqlError> check_model_statement(Connection& conn, const std::string& statement, ModelSqlUse use);

// A reading call: every statement is checked before any runs, then all run,
// and at most `limit` rows of the last are read. With `read_only` they run
// in a read-only transaction that is rolled back afterwards.
Result<QueryRows, ModelSqlError> run_model_query(Connection& conn, std::string_view sql, std::size_t limit, bool read_only);

// A changing call: each statement is checked just before it runs (a later
// one may use what an earlier one made). One statement gives its count of
// changed rows, several give 0; no statement at all is "empty SQL".
Result<std::uint64_t, ModelSqlError> run_model_execute(Connection& conn, std::string_view sql);

}  // namespace corvane::duckdb
