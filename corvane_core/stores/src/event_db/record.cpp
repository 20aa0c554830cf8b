// Recording events: the event row and the session roll-up, per event in one
// transaction; several queued events in one transaction when they all succeed.
#include <unordered_map>

#include <chrono>

#include "corvane/config/write.hpp"
#include "corvane/duckdb/appender.hpp"
#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/duckdb/round_write.hpp"
#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/time_format.hpp"
#include "event_row.hpp"
#include "rollup.hpp"
#include "schema.hpp"

namespace corvane {
namespace {

using duckdb::Params;
namespace rollup = event_db_rollup;

// Rounds of at most this many sessions fold them one statement each.
constexpr std::size_t kSessionsPerStatement = 4;

std::optional<std::string> bounded(const std::string& text) { return duckdb::bounded_key(text); }
std::optional<std::string> bounded(const std::optional<std::string>& text) { return duckdb::bounded_optional_key(text); }

// An optional value as the two parameters the statements take for it: a
// flag, and the value (an empty one when absent), so no NULL is ever bound.
void add_optional(duckdb::Params& out, const std::optional<std::string>& v) {
    out.emplace_back(v.has_value());
    // An absent value travels as (false, ""), which the statements' `CASE WHEN ? THEN ? END` turns
    // into NULL; a present but empty text travels as (true, "") and is kept as an empty string.
    out.emplace_back(v ? *v : std::string());
}

void add_optional(duckdb::Params& out, const std::optional<std::int64_t>& v) {
    out.emplace_back(v.has_value());
    // The flag keeps a limit of 0, sent as (true, 0), apart from no limit at all, sent as (false,
    // 0).
    out.emplace_back(v.value_or(0));
}

// One session's combined contribution into its row: the update, and the
// insert when the session has no row yet.
Result<void> fold_one(duckdb::Connection& conn, const rollup::Rollup& r) {
    // Parameters bind by position, so they follow the placeholders of kUpdateHistory: pid first,
    // session_id last for the WHERE clause. The spend in micros comes before the token counts here
    // but last in the insert below, so the two lists are not interchangeable.
    duckdb::Params update{r.pid};
    add_optional(update, r.user_id);
    add_optional(update, r.template_name);
    add_optional(update, r.created_at);
    update.emplace_back(r.last_event_at);
    add_optional(update, r.end_type);
    for (std::int64_t n : {r.turns, r.tool_calls, r.errors, r.warnings, r.tool_errors, r.monetary_micros,
                           r.prompt_tokens, r.completion_tokens, r.spent_total})
        update.emplace_back(n);
    add_optional(update, r.max_total);
    update.emplace_back(r.session_id);
    auto updated = conn.execute_cached(event_db_sql::kUpdateHistory, update);
    if (!updated.ok()) return Err{updated.error()};
    // The count of updated rows shows whether the session had one. Above 0, the contribution is
    // already folded in, and going on to the insert would collide with the primary key.
    if (updated.value() > 0) return {};

    duckdb::Params insert{r.session_id, r.pid};
    add_optional(insert, r.user_id);
    add_optional(insert, r.template_name);
    add_optional(insert, r.created_at);
    insert.emplace_back(r.last_event_at);
    add_optional(insert, r.end_type);
    for (std::int64_t n : {r.turns, r.tool_calls, r.errors, r.warnings, r.tool_errors, r.prompt_tokens,
                           r.completion_tokens, r.spent_total})
        insert.emplace_back(n);
    add_optional(insert, r.max_total);
    insert.emplace_back(r.monetary_micros);
    auto inserted = conn.execute_cached(event_db_sql::kInsertHistory, insert);
    if (!inserted.ok()) return Err{inserted.error()};
    return {};
}

// The rows of all events in order through one appender, then the combined
// roll-up of each session: through another appender's upsert, or, for a few
// sessions, one update (or insert) each.
Result<void> write_many(duckdb::Connection& conn, const std::vector<const EventRow*>& batch) {
    using Column = duckdb::Appender::Column;
    // The payload is valid JSON text by construction: it goes in as it is.
    auto rows = duckdb::Appender::for_table(conn, "events",
                                            {"timestamp", "session_id", "user_id", "pid", "event_type", "payload"});
    // `id` is not in the column list, so the table's `nextval('events_seq')` default numbers the
    // rows. The add calls below must keep the order of this list.
    if (!rows.ok()) return Err{rows.error()};
    for (const EventRow* p : batch) {
        rows->add_timestamp_micros(p->micros).add(p->session_id).add(p->user_id).add(p->pid).add(p->event_type).add(
            p->payload);
        if (auto r = rows->end_row(); !r.ok()) return r;
    }
    // Flushing here makes a failure of the event rows return before any session row is touched.
    if (auto r = rows->flush(); !r.ok()) return r;

    // Sessions in the order of their first event of the round.
    std::unordered_map<std::string_view, std::size_t> index;
    // `index` holds positions in this vector, not pointers, because push_back may move its
    // elements. The string_view keys point into the session ids of the batch's rows, which must
    // stay unchanged while the map is in use.
    std::vector<rollup::Rollup> sessions;
    std::string time;
    for (const EventRow* p : batch) {
        // Events without a session or a share keep their event row but add nothing to
        // session_history.
        if (!p->rollup || !p->session_id) continue;
        time.clear();
        util::append_sql_timestamp(time, p->time());
        // For events of sessions A, B, A, the first two insert positions 0 and 1 and start a
        // Rollup each; the third finds 0 and folds into the first one.
        auto [it, fresh] = index.try_emplace(*p->session_id, sessions.size());
        if (fresh)
            sessions.push_back(rollup::of(*p->rollup, *p->session_id, p->pid, p->user_id, time));
        else
            rollup::add(sessions[it->second], *p->rollup, p->user_id, time);
    }
    if (sessions.empty()) return {};
    // Four sessions still take this path, five go to the appender. An error partway leaves the
    // earlier sessions folded, so undoing them falls to the transaction around the round.
    if (sessions.size() <= kSessionsPerStatement) {
        for (const auto& r : sessions)
            if (auto res = fold_one(conn, r); !res.ok()) return res;
        return {};
    }
    // The 7 text and 10 integer columns become col1 to col17 of kAppendHistory, so this list, that
    // query and the add calls below have to change together. Both times go in as text and are cast
    // by the query.
    auto history = duckdb::Appender::for_query(
        conn, event_db_sql::kAppendHistory,
        {Column::Varchar, Column::Varchar, Column::Varchar, Column::Varchar, Column::Varchar, Column::Varchar,
         Column::Varchar, Column::BigInt, Column::BigInt, Column::BigInt, Column::BigInt, Column::BigInt,
         Column::BigInt, Column::BigInt, Column::BigInt, Column::BigInt, Column::BigInt});
    if (!history.ok()) return Err{history.error()};
    // Each session appears once here, so no two appended rows conflict over the same stored row
    // within the one upsert.
    for (const auto& r : sessions) {
        history->add(r.session_id).add(r.pid).add(r.user_id).add(r.template_name).add(r.created_at).add(
            r.last_event_at);
        history->add(r.end_type).add(r.turns).add(r.tool_calls).add(r.errors).add(r.warnings).add(r.tool_errors);
        history->add(r.prompt_tokens).add(r.completion_tokens).add(r.spent_total).add(r.max_total).add(
            r.monetary_micros);
        if (auto res = history->end_row(); !res.ok()) return res;
    }
    return history->flush();
}

}  // namespace

// Takes everything the writer needs out of the event, so that later steps work on the row alone.
// The time is cut to whole microseconds, the precision of the TIMESTAMP column.
EventRow EventRow::of(const KernelEvent& event) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(event.timestamp().time_since_epoch());
    EventRow row{micros.count(), event.pid().short_str(), std::string(event.event_type()),
                 EventDb::event_payload(event), {}, {}, {}};
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // The two workflow step types are left out at compile time; their rows keep an empty
            // session and user and therefore get no share below.
            if constexpr (!std::is_same_v<E, events::WorkflowStepStarted> &&
                          !std::is_same_v<E, events::WorkflowStepFinished>) {
                // Bounded like every indexed text (bounded_key.hpp).
                row.session_id = bounded(e.session_id);
                row.user_id = bounded(e.user_id);
            }
        },
        event.kind());
    if (row.session_id) row.rollup = rollup::share_of(event);
    return row;
}

// Rebuilds the time from the stored microseconds, so the roll-up's times derive from the same
// value as the event row's timestamp.
platform::UtcTime EventRow::time() const {
    return platform::UtcTime(
        std::chrono::duration_cast<platform::UtcTime::duration>(std::chrono::microseconds(micros)));
}

// Writes the event as a round of one row. The caller gets no error back: a row left unfinished is
// only logged.
void EventDb::record(const KernelEvent& event) {
    if (event.is<events::Token>()) return;  // streamed tokens are never stored
    std::vector<EventRow> rows{EventRow::of(event)};
    if (const auto outcome = write_rows(rows); outcome.finished < rows.size())
        log::error(kEventDbTarget, "EventDb insert failed",
                   {{"pid", rows[0].pid}, {"event_type", rows[0].event_type}, {"error", outcome.error}});
}

// Drops the tokens and writes the rest as one round. A batch of nothing but tokens gives an empty
// `rows`, for which write_rows returns at once.
void EventDb::record_batch(std::span<const KernelEvent> events) {
    std::vector<EventRow> rows;
    rows.reserve(events.size());
    for (const auto& e : events)
        if (!e.is<events::Token>()) rows.push_back(EventRow::of(e));
    const auto outcome = write_rows(rows);
    // With 5 rows and 3 finished, this logs a count of 2; rows that fail one by one are logged in
    // write_rows.
    if (outcome.finished < rows.size())
        log::error(kEventDbTarget, "EventDb insert failed",
                   {{"events", rows.size() - outcome.finished}, {"error", outcome.error}});
}

// Both record methods end up here. It supplies the round with three callbacks, for inserting a
// group of rows, describing a row as JSON and noting a row's result, and hands `first` on
// unchanged.
duckdb::RoundOutcome EventDb::write_rows(std::vector<EventRow>& rows, std::optional<std::uint64_t> first) {
    if (rows.empty()) return duckdb::RoundOutcome::all(0);
    cached_release_.now_and_then(conn_, duckdb::kStoreMemoryLimit, "EventDb", kEventDbTarget);
    duckdb::RoundRows<EventRow> how;
    // Only the pointers are copied, to make them point to const; the rows themselves stay in the
    // caller's vector.
    how.insert = [](duckdb::Connection& conn, std::span<EventRow* const> batch) {
        return write_many(conn, std::vector<const EventRow*>(batch.begin(), batch.end()));
    };
    how.describe = [](const EventRow& row) { return config::to_json(row); };
    // Called with one row and its result: a stored row raises the counter, a failed one is logged
    // with its own pid and type.
    how.done = [this](EventRow& row, const Result<void>& stored) {
        if (stored.ok()) {
            written_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        log::error(kEventDbTarget, "EventDb insert failed",
                   {{"pid", row.pid}, {"event_type", row.event_type}, {"error", stored.error()}});
    };
    return duckdb::write_round_or_set_aside<EventRow>(*conn_, dead_letters_.get(), how, rows, first);
}

// Relaxed order is enough for a plain count, but reading it gives no ordering with respect to
// other data.
std::uint64_t EventDb::events_written() const { return written_.load(std::memory_order_relaxed); }

}  // namespace corvane
