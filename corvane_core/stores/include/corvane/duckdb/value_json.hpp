#pragma once
// DuckDB values as JSON, and the canonical JSON text the stores rely on.
#include <duckdb.h>

#include <string>

#include "corvane/util/json_fwd.hpp"

namespace corvane::duckdb {

// The JSON form of the cell at `row` of a (flat) result vector of `type`.
// Total: every kind of value has a form. Objects (STRUCT, MAP, INTERVAL) keep
// their members in ascending byte order of their keys, a later duplicate
// winning. Timestamps are RFC 3339 in UTC, DECIMALs exact decimal strings,
// integers beyond the JSON number range decimal strings, non-finite floats null.
Json value_to_json(duckdb_vector vector, duckdb_logical_type type, idx_t row);

// The compact text of a JSON value: no white space, object members in
// ascending byte order of their keys, strings escaped minimally (quote,
// backslash, \b \f \n \r \t, other control characters as \u00xx) as every
// JSON writer of the system escapes them (util::append_json_string: each
// invalid UTF-8 sequence as one U+FFFD), floats in their shortest round-trip
// digits (1.0, 1e21). Equal values give equal text.
std::string json_text(const Json& value);

}  // namespace corvane::duckdb
