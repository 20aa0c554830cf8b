#pragma once
// The span of time the rows a lookup wants were written in, as a page knows
// it (a session's first and last event, a run's start and end). The stores
// read it as UTC timestamps widened at both ends (time_bounds_sql), so that
// their scans skip the row groups outside it; an empty end is open.
#include <string>
#include <string_view>

namespace corvane {

struct TimeBounds {
    std::string from;  // e.g. "2026-03-01 10:00:00.123456" or an RFC 3339 text; empty: no lower bound
    std::string to;    // likewise; empty: no upper bound
};

// The condition that `column` (a TIMESTAMP) lies within the bounds given as
// its two parameters, widened by an hour at both ends: a message stored a
// little after its turn's last event, or a clock stepped back, stays inside.
// A range of constants on the column, which the scan's zone maps prune by.
inline std::string time_bounds_sql(std::string_view column) {
    const std::string c(column);
    return c + " >= CAST(? AS TIMESTAMP) - INTERVAL 1 HOUR AND " + c + " <= CAST(? AS TIMESTAMP) + INTERVAL 1 HOUR";
}

// The bounds as the two timestamp parameters of a lookup: an open end is
// DuckDB's infinity.
inline std::string lower_bound_text(const TimeBounds& b) { return b.from.empty() ? "-infinity" : b.from; }
inline std::string upper_bound_text(const TimeBounds& b) { return b.to.empty() ? "infinity" : b.to; }

}  // namespace corvane
