/*
 * Turns the current row of a query result into a session or event record. Columns are read by
 * position, so both readers depend on the order of the select lists in rows.hpp. Each reader goes
 * through all its columns with `take`, which remembers the first failure, and checks for it once
 * before returning the record.
 */
#include "rows.hpp"

#include "corvane/util/json_parse.hpp"

namespace corvane::event_db_rows {
namespace {

// Moves a successful read into `out`; keeps the first error.
template <class T, class U>
bool take(Result<T> r, U& out, std::optional<std::string>& error) {
    // On failure `out` keeps its old value and later errors are dropped, so callers can ignore the
    // returned bool and test `error` at the end.
    if (!r.ok()) {
        if (!error) error = r.error();
        return false;
    }
    out = std::move(r.value());
    return true;
}

}  // namespace

Result<SessionHistoryRow> read_session(const duckdb::QueryResult& r) {
    SessionHistoryRow row;
    std::optional<std::string> error;
    std::optional<std::string> pid, template_name, created_at;
    take(r.text(0), row.session_id, error);
    take(r.opt_text(1), pid, error);
    take(r.opt_text(2), row.user_id, error);
    take(r.opt_text(3), template_name, error);
    take(r.opt_text(4), created_at, error);
    take(r.text(5), row.last_event_at, error);
    take(r.opt_text(6), row.end_type, error);
    std::int64_t* counters[] = {&row.turns,      &row.tool_calls,    &row.errors,
                                &row.warnings,   &row.tool_errors,   &row.prompt_tokens,
                                &row.completion_tokens, &row.spent_total};
    // The eight counters fill columns 7 to 14: i = 0 reads turns from 7, i = 7 reads spent_total
    // from 14.
    for (std::size_t i = 0; i < std::size(counters); ++i) take(r.i64(7 + i), *counters[i], error);
    take(r.opt_i64(15), row.max_total, error);
    take(r.i64(16), row.monetary_micros, error);
    if (error) return Err{*error};
    // These three columns may be NULL, which the record shows as an empty string; user_id and
    // end_type stay optional.
    row.pid = pid.value_or("");
    row.template_name = template_name.value_or("");
    row.created_at = created_at.value_or("");
    return row;
}

Result<EventRecord> read_event(const duckdb::QueryResult& r) {
    EventRecord e;
    std::optional<std::string> error;
    std::optional<std::string> payload;
    take(r.i64(0), e.id, error);
    take(r.text(1), e.timestamp, error);
    take(r.opt_text(2), e.session_id, error);
    take(r.opt_text(3), e.user_id, error);
    take(r.text(4), e.pid, error);
    take(r.text(5), e.event_type, error);
    take(r.opt_text(6), payload, error);
    if (error) return Err{*error};
    // A payload that does not read back (no JSON, nested past the bound) is
    // null: the box stays empty.
    if (payload)
        if (auto read = read_json(*payload)) e.payload = std::move(*read);
    return e;
}

}  // namespace corvane::event_db_rows
