#pragma once
// What DuckDB knew of a failed statement beyond its message. DuckDB's C API
// hands out an error's text, and for a failed commit only the text of its
// cause without the cause's type ("TransactionContext Error: Failed to
// commit: …"); the watch, a state of each connection's client context, keeps
// the cause as DuckDB had it (its type and the system's error number), so
// that a fault is judged by its kind and never by words a row can carry.
#include <duckdb.h>

#include <string>

namespace corvane::duckdb::detail {

// The kind of a failed statement's error.
struct FailureKind {
    // The error's text with the type of its own cause at its start: DuckDB's
    // text, or for a failed commit "<cause's type> Error: Failed to commit:
    // <cause>", the form DuckDB gives other errors it passes on.
    std::string text;
    // The system's error number of a file operation that failed (DuckDB's
    // "errno" of an I/O error), 0 when there was none.
    int error_number = 0;
    // Whether the commit of the statement's transaction failed.
    bool commit = false;
};

// Starts keeping the errors of the connection's statements (once per
// connection).
void watch_errors(duckdb_connection conn);

// The kind of `text`, the error DuckDB gave for the statement that just
// failed on `conn`.
FailureKind failure_kind(duckdb_connection conn, std::string text);

// The text of an appender's error with DuckDB's type at its start, as a
// statement's error has it (DuckDB's appender gives the text without it);
// empty when the appender has no error.
std::string appender_error_text(duckdb_appender appender);

}  // namespace corvane::duckdb::detail
