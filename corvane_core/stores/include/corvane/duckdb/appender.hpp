#pragma once
// Rows handed to DuckDB in bulk. A query appender runs one statement (an
// INSERT ... SELECT ... FROM appended_data, possibly with ON CONFLICT) over
// every row appended since the last flush; a table appender inserts the rows
// into the named columns of a table as they are (the other columns take
// their defaults), without a conversion of the values. Rows go in within the
// connection's open transaction. Much cheaper than one statement per row.
#include <duckdb.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/duckdb/connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

class Appender {
public:
    enum class Column { BigInt, Varchar, Timestamp };

    // Runs `query` over the appended rows, which it reads as the table
    // `appended_data` with the columns col1, col2, ... of `columns`.
    static Result<Appender> for_query(Connection& conn, std::string_view query, std::initializer_list<Column> columns);
    // Inserts into `columns` of `table`; values are appended in that order
    // and must be of each column's type (text for a JSON column).
    static Result<Appender> for_table(Connection& conn, const char* table, std::initializer_list<const char*> columns);

    ~Appender();
    Appender(Appender&& o) noexcept : handle_(o.handle_), conn_(o.conn_), failed_(o.failed_) { o.handle_ = nullptr; }
    Appender& operator=(Appender&&) = delete;
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // Values of the current row, in column order. A failure shows at end_row.
    // A text that is not UTF-8 goes in with U+FFFD for its invalid bytes.
    Appender& add(std::int64_t value);
    Appender& add(std::string_view text);
    Appender& add(const std::string& text) { return add(std::string_view(text)); }
    Appender& add(const char* text) { return add(std::string_view(text)); }
    Appender& add(const std::optional<std::string>& text);
    Appender& add(const std::optional<std::int64_t>& value);
    // Microseconds since the Unix epoch, as a TIMESTAMP.
    Appender& add_timestamp_micros(std::int64_t micros);
    Appender& add_null();

    Result<void> end_row();
    // Runs the query over the rows appended so far.
    Result<void> flush();

private:
    Appender(duckdb_appender handle, const Connection* conn) : handle_(handle), conn_(conn) {}
    // The error of a failed call, noted by the connection (a failed write
    // closes the database).
    std::string failure() const;
    Appender& check(duckdb_state state);
    std::string error_text() const;

    duckdb_appender handle_ = nullptr;
    const Connection* conn_ = nullptr;
    bool failed_ = false;
};

}  // namespace corvane::duckdb
