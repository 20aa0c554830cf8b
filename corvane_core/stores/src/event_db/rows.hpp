#pragma once
// Reading rows of the event database into its records.
#include <optional>

#include "corvane/duckdb/query_result.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/event_db/lookup_sql.hpp"

namespace corvane::event_db_rows {

// The select list of the session listings and of get_session.
inline constexpr std::string_view kSessionColumns =
    "session_id, pid, user_id, template, "
    "CAST(created_at AS VARCHAR), CAST(last_event_at AS VARCHAR), "
    "end_type, turns, tool_calls, errors, warnings, tool_errors, "
    "prompt_tokens, completion_tokens, spent_total, max_total, "
    "monetary_micros";

// The select list of the event listings.
inline constexpr std::string_view kEventColumns = event_db_sql::kEventColumns;

// The current row as a SessionHistoryRow, or the reason it cannot be read.
Result<SessionHistoryRow> read_session(const duckdb::QueryResult& row);
// The current row as an EventRecord, or the reason it cannot be read.
Result<EventRecord> read_event(const duckdb::QueryResult& row);

}  // namespace corvane::event_db_rows
