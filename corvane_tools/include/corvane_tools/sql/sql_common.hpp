#pragma once
// What the SQL and DuckDB tools share: the call's text arguments, the row
// limit, the operation a call asks for, the built-in parameter schema and
// the shapes of their results.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/message.hpp"

namespace corvane::tools::sql_tool {

enum class Operation : std::uint8_t { Query, Execute, Schema };

// The member `key` of the arguments when it is a text that is not blank,
// trimmed of Unicode white space.
std::optional<std::string> arg_string(const Json& args, std::string_view key);

// The rows of a `query` call: the argument `limit` when it is a
// non-negative JSON integer, else the configured limit, else 100; then held
// between 1 and `max_rows` (1000 when absent; a configured 0 acts as 1).
std::uint64_t row_limit(std::optional<std::uint64_t> limit, std::optional<std::uint64_t> max_rows, const Json& args);

// The configured operation, else the argument `operation` ("query" when it
// is absent or no text); another text is "unknown operation '{}' (query |
// execute | schema)".
Result<Operation, std::string> resolve_operation(std::optional<Operation> configured, const Json& args);

// The built-in parameter schema for the configured operation.
Json parameter_schema(std::optional<Operation> configured);

// The `visual` of a query that returned rows: a table of the columns.
std::optional<Json> table_visual(const std::vector<std::string>& columns, const Json& rows);

// The result of a query: `data` {columns, count, has_more, rows}, the
// content (a header and the data as indented JSON) and the visual.
ToolResult query_result(const std::vector<std::string>& columns, std::vector<Json> rows, bool has_more);
// The result of an execute: "OK." or "OK — {} row(s) affected.".
ToolResult execute_result(std::uint64_t affected);

}  // namespace corvane::tools::sql_tool
