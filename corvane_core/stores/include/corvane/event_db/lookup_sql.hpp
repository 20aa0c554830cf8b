#pragma once
// The lookups of one session's or one run's events. `events` is written in
// time order, so each row group's zone map on `timestamp` spans a short
// time: a range on it, from what the page already knows (the session's
// roll-up row, the run's record), makes the scan read only the row groups of
// that span, however long the history. (DuckDB takes an index only for an
// equality on a single-column index as the scan's one filter; the
// composite indexes of `events` serve none of these.)
#include <string>

#include "corvane/values/time_bounds.hpp"

namespace corvane::event_db_sql {

inline constexpr std::string_view kEventColumns =
    "SELECT id, CAST(timestamp AS VARCHAR), session_id, user_id, pid, event_type, payload";

// The recorded span of one session: (created_at, last_event_at) as texts.
inline constexpr std::string_view kSessionSpan =
    "SELECT CAST(created_at AS VARCHAR), CAST(last_event_at AS VARCHAR) FROM session_history WHERE session_id = ?";

// Parameters: session id, the two bounds, limit.
inline std::string session_events_sql() {
    return std::string(kEventColumns) + " FROM events WHERE session_id = ? AND " + time_bounds_sql("timestamp") +
           " ORDER BY id DESC LIMIT ?";
}

// Parameters: the two bounds, run id, limit.
inline std::string run_events_sql() {
    return std::string(kEventColumns) + " FROM events WHERE " + time_bounds_sql("timestamp") +
           " AND json_extract_string(payload, '$.run_id') = ? ORDER BY id ASC LIMIT ?";
}

}  // namespace corvane::event_db_sql
