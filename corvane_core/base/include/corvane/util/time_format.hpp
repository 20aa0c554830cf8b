#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "corvane/platform/clock.hpp"

namespace corvane::util {

// RFC 3339 in UTC with a "Z" suffix: YYYY-MM-DDTHH:MM:SS, then a fraction of a
// second only when it is not zero, with 3, 6 or 9 digits (the fewest that hold it).
std::string format_rfc3339(platform::UtcTime t);
// The same, appended to `out`.
void append_rfc3339(std::string& out, platform::UtcTime t);

// The fraction of a second as those forms write it: empty for 0, else "."
// and 3, 6 or 9 digits, the fewest that hold it.
std::string rfc3339_fraction(std::int64_t nanos);

// The same, with the offset written as "+00:00" instead of "Z".
std::string format_rfc3339_offset(platform::UtcTime t);

// "YYYY-MM-DD HH:MM:SS.ffffff": the text form in which times are bound to
// DuckDB TIMESTAMP columns (microseconds, truncated).
std::string format_sql_timestamp(platform::UtcTime t);
// The same, appended to `out`.
void append_sql_timestamp(std::string& out, platform::UtcTime t);

// "YYYY-MM-DD HH:MM:SS": whole seconds, fraction dropped.
std::string format_sql_seconds(platform::UtcTime t);

// The earliest and latest times that computed expiries and cut-offs take
// (1678-01-01 00:00:00 and 2261-12-31 23:59:59.999999 UTC, the range of UtcTime).
platform::UtcTime time_min();
platform::UtcTime time_max();

// `t` moved by `delta`, kept within [time_min(), time_max()] whatever the
// size of `delta`.
platform::UtcTime shift_clamped(platform::UtcTime t, std::chrono::microseconds delta);

// `t` minus `secs` seconds, kept within the same range.
platform::UtcTime minus_seconds_clamped(platform::UtcTime t, std::int64_t secs);

}  // namespace corvane::util
