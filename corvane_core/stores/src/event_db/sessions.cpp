// Reads of `events` by session or run, and of the `session_history` roll-up.
#include <algorithm>
#include <optional>

#include "corvane/duckdb/sql_text.hpp"
#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/event_db/event_db.hpp"
#include "rows.hpp"

namespace corvane {
namespace {

using duckdb::Params;
using event_db_rows::kSessionColumns;

// Every readable row of `sql`; rows that cannot be read are skipped.
template <class T, class Read>
Result<std::vector<T>> read_rows(duckdb::SharedConnection& shared, const std::string& sql, const Params& params,
                                 Read read) {
    // The lock is held until the return, because the rows are fetched from the connection's result
    // inside the loop. `res` is declared after `conn`, so it is destroyed before the lock is
    // released.
    auto conn = shared.lock();
    auto res = conn->query(sql, params);
    if (!res.ok()) return Err{res.error()};
    std::vector<T> out;
    while (res->next())
        if (auto row = read(*res); row.ok()) out.push_back(std::move(row.value()));
    // next() gives false both at the end and when a fetch fails, and this check tells the two
    // apart. After a failed fetch the rows gathered so far are dropped and the error is returned.
    if (res->fetch_error()) return Err{*res->fetch_error()};
    return out;
}

Result<std::vector<SessionHistoryRow>> session_rows(duckdb::SharedConnection& shared, const std::string& sql,
                                                    const Params& params) {
    return read_rows<SessionHistoryRow>(shared, sql, params, event_db_rows::read_session);
}

// A failed query counts as 0, so a caller cannot tell an error from a count that found nothing.
std::int64_t count_or_zero(duckdb::SharedConnection& shared, const std::string& sql, const Params& params) {
    auto conn = shared.lock();
    auto n = conn->query_count(sql, params);
    return n.ok() ? n.value() : 0;
}

// The templates as text parameters.
Params text_params(const std::vector<std::string>& templates) {
    // One parameter for each template, in list order, to match the placeholders of an IN list of
    // the same size.
    Params p;
    for (const auto& t : templates) p.emplace_back(t);
    return p;
}

// The newest `limit` roll-up rows after the first `offset` that meet
// `filter` (SQL over session_history's columns, its values in `params`; may
// be empty), newest first. The rows are written in about the order of their
// last events, so a floor under `last_event_at` lets the zone maps skip the
// older ones: the page reads within the last hour, 8 hours, 64 hours, ... of
// its history, the first window that holds its rows, and the whole history
// only when none does. A row's last event only moves on, and new rows come
// after the floor, so a window that held the page's rows still holds them
// when the page is read.
Result<std::vector<SessionHistoryRow>> newest_sessions(duckdb::SharedConnection& shared, const std::string& filter,
                                                       const Params& params, std::int64_t limit,
                                                       std::int64_t offset) {
    // The loop tries 1, 8, 64, 512, 4096 and 32768 hours; the next step, 262144, is over this
    // bound of 70272, so at most six windows are counted.
    constexpr std::int64_t kWidestWindowHours = 24 * 366 * 8;
    // The skipped rows must lie in the window too: a limit of 20 after an offset of 40 needs 60
    // rows. A negative value counts as 0 here.
    const std::int64_t need = std::max<std::int64_t>(limit, 0) + std::max<std::int64_t>(offset, 0);
    // The parentheses keep an OR inside the filter from binding to the floor condition that
    // follows. The filter's placeholders come before the floor's, so its values must be bound
    // first.
    const std::string where = filter.empty() ? std::string() : "(" + filter + ") AND ";
    // Stays unset unless a window holds enough rows; the page is then read with no lower bound.
    std::optional<std::string> floor;
    {
        // This lock covers the probing only. The block has to end before session_rows, which takes
        // the same lock through read_rows.
        auto conn = shared.lock();
        for (std::int64_t hours = 1; hours <= kWidestWindowHours && !floor; hours *= 8) {
            // The window is measured back from the newest event of the whole table, not from the
            // clock or the filter's own newest row. A table that has been quiet for weeks still
            // gets a narrow window, while a filter that matches only old sessions needs wider
            // ones.
            auto bound = conn->query(
                "SELECT CAST(max(last_event_at) - to_hours(CAST(? AS BIGINT)) AS VARCHAR) FROM session_history",
                {hours});
            // A failure while probing is not reported: it leaves the floor unset, and the page
            // query below runs over the whole history and returns its own error if it fails too.
            if (!bound.ok() || !bound->next()) break;
            auto text = bound->opt_text(0);
            // max() over an empty table gives one row holding NULL, which arrives here as an empty
            // optional.
            if (!text.ok() || !text.value()) break;  // no rows
            // A fresh copy in each round, so that the floors of earlier rounds do not pile up
            // behind the filter's values.
            Params counted = params;
            counted.emplace_back(*text.value());
            auto n = conn->query_count("SELECT COUNT(*) FROM session_history WHERE " + where +
                                           "last_event_at >= CAST(? AS TIMESTAMP)",
                                       counted);
            if (!n.ok()) break;
            // With 60 rows needed, 12 in the last hour and 75 in the last 8, the second round sets
            // the floor and ends the loop.
            if (n.value() >= need) floor = *text.value();
        }
    }
    Params read = params;
    std::string sql = "SELECT " + std::string(kSessionColumns) + " FROM session_history";
    if (floor) {
        sql += " WHERE " + where + "last_event_at >= CAST(? AS TIMESTAMP)";
        read.emplace_back(*floor);
    } else if (!filter.empty()) {
        sql += " WHERE " + filter;
    }
    // Rows below the floor are older than those above it, so OFFSET skips the same rows as it
    // would over the whole table. The values are bound in the order of the text: filter, floor,
    // limit, offset.
    sql += " ORDER BY last_event_at DESC LIMIT ? OFFSET ?";
    read.emplace_back(limit);
    read.emplace_back(offset);
    return session_rows(shared, sql, read);
}

}  // namespace

Result<std::vector<EventRecord>> EventDb::events_for_session(const std::string& session_id,
                                                             std::int64_t limit) const {
    const std::string key = duckdb::bounded_key(session_id);
    auto conn = conn_->lock();
    // The span the roll-up row recorded bounds the scan; a session without
    // one (or without a creation) is looked for in the whole history.
    TimeBounds span;
    // Each end of the span is taken on its own, so a missing creation still leaves the upper bound
    // in use. A failed lookup is not an error and leaves both ends open.
    if (auto res = conn->query(std::string(event_db_sql::kSessionSpan), {key}); res.ok() && res->next()) {
        if (auto from = res->opt_text(0); from.ok() && from.value()) span.from = std::move(*from.value());
        if (auto to = res->opt_text(1); to.ok() && to.value()) span.to = std::move(*to.value());
    }
    auto res = conn->query(event_db_sql::session_events_sql(),
                           {key, lower_bound_text(span), upper_bound_text(span), limit});
    if (!res.ok()) return Err{res.error()};
    std::vector<EventRecord> out;
    // An event that cannot be read is skipped after the query applied its limit, so fewer than
    // `limit` events can come back even when more exist.
    while (res->next())
        if (auto row = event_db_rows::read_event(*res); row.ok()) out.push_back(std::move(row.value()));
    if (res->fetch_error()) return Err{*res->fetch_error()};
    // Callers get the events in the opposite order to the query's; events_for_run keeps its
    // query's order.
    std::reverse(out.begin(), out.end());
    return out;
}

// The caller supplies the span here, as no roll-up row is looked up for a run. The bounds are
// bound before the run id, whereas the session query takes its key first.
Result<std::vector<EventRecord>> EventDb::events_for_run(const std::string& run_id, const TimeBounds& span,
                                                         std::int64_t limit) const {
    return read_rows<EventRecord>(*conn_, event_db_sql::run_events_sql(),
                                  {lower_bound_text(span), upper_bound_text(span), run_id, limit},
                                  event_db_rows::read_event);
}

// An empty result can mean an unknown session, a failed query or a row that could not be read; the
// caller is not told which.
std::optional<SessionHistoryRow> EventDb::get_session(const std::string& session_id) const {
    auto conn = conn_->lock();
    auto res = conn->query("SELECT " + std::string(kSessionColumns) + " FROM session_history WHERE session_id = ?",
                           {duckdb::bounded_key(session_id)});
    if (!res.ok() || !res->next()) return std::nullopt;
    auto row = event_db_rows::read_session(*res);
    if (!row.ok()) return std::nullopt;
    return std::move(row.value());
}

Result<std::vector<SessionHistoryRow>> EventDb::list_sessions(std::int64_t limit, std::int64_t offset) const {
    return newest_sessions(*conn_, "", {}, limit, offset);
}

Result<std::vector<SessionHistoryRow>> EventDb::list_sessions_for_template(const std::string& template_name,
                                                                          std::int64_t limit,
                                                                          std::int64_t offset) const {
    return newest_sessions(*conn_, "template = ?", {template_name}, limit, offset);
}

Result<std::vector<SessionHistoryRow>> EventDb::list_sessions_for_templates(const std::vector<std::string>& templates,
                                                                           std::int64_t limit,
                                                                           std::int64_t offset) const {
    // No templates match no sessions, so this answers without a query; an IN list needs at least
    // one value.
    if (templates.empty()) return std::vector<SessionHistoryRow>{};
    return newest_sessions(*conn_, "template IN (" + duckdb::placeholder_list(templates.size()) + ")",
                           text_params(templates), limit, offset);
}

std::int64_t EventDb::count_sessions() const {
    return count_or_zero(*conn_, "SELECT COUNT(*) FROM session_history", {});
}

std::int64_t EventDb::count_sessions_for_template(const std::string& template_name) const {
    return count_or_zero(*conn_, "SELECT COUNT(*) FROM session_history WHERE template = ?", {template_name});
}

std::int64_t EventDb::count_sessions_for_templates(const std::vector<std::string>& templates) const {
    // Same rule as in list_sessions_for_templates: an empty list selects nothing, not everything.
    if (templates.empty()) return 0;
    return count_or_zero(*conn_,
                         "SELECT COUNT(*) FROM session_history WHERE template IN (" +
                             duckdb::placeholder_list(templates.size()) + ")",
                         text_params(templates));
}

// An aggregate without GROUP BY gives one row even when nothing matches, and COALESCE turns the
// NULL sums into 0. A template with no sessions therefore gets all zeros, not an error.
Result<SessionTotals> EventDb::session_totals_for_template(const std::string& template_name) const {
    auto conn = conn_->lock();
    auto res = conn->query(
        "SELECT COUNT(*), COALESCE(SUM(turns), 0), COALESCE(SUM(tool_calls), 0), "
        "COALESCE(SUM(errors), 0), COALESCE(SUM(warnings), 0), "
        "COALESCE(SUM(tool_errors), 0), COALESCE(SUM(prompt_tokens), 0), "
        "COALESCE(SUM(completion_tokens), 0), COALESCE(SUM(spent_total), 0), "
        "COALESCE(SUM(monetary_micros), 0) "
        "FROM session_history WHERE template = ?",
        {template_name});
    if (!res.ok()) return Err{res.error()};
    if (!res->next()) return Err{res->fetch_error().value_or("the totals query returned no row")};
    SessionTotals t;
    // Filled by position, so the order must follow the select list: COUNT(*) goes to `sessions`
    // and the last sum to `monetary_micros`. A new total has to be added at the same place in
    // both.
    std::int64_t* fields[] = {&t.sessions,    &t.turns,         &t.tool_calls,        &t.errors,
                              &t.warnings,    &t.tool_errors,   &t.prompt_tokens,     &t.completion_tokens,
                              &t.spent_total, &t.monetary_micros};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        auto v = res->i64(i);
        // Unlike count_or_zero, a total that cannot be read fails the call.
        if (!v.ok()) return Err{v.error()};
        *fields[i] = v.value();
    }
    return t;
}

}  // namespace corvane
