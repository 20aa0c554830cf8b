// Recording events: the event row and the session roll-up, per event in one
// transaction; several queued events in one transaction when they all succeed.
#include <unordered_map>

#include <chrono>

#include "corvane/duckdb/appender.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/time_format.hpp"
#include "rollup.hpp"
#include "schema.hpp"

namespace corvane {
namespace {

using duckdb::Params;
namespace rollup = event_db_rollup;

// The values of one event's row and roll-up, computed before the lock.
struct Prepared {
    const KernelEvent* event;
    std::int64_t micros;  // the time as microseconds since the epoch
    std::string time;
    std::string pid;
    std::string event_type;
    std::string payload;
    std::optional<std::string> session_id;  // none for workflow steps: theirs is in the payload
    std::optional<std::string> user_id;
};

Prepared prepare(const KernelEvent& event) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(event.timestamp().time_since_epoch());
    Prepared p{&event, micros.count(), util::format_sql_timestamp(event.timestamp()), event.pid().short_str(),
               std::string(event.event_type()), EventDb::event_payload(event), {}, {}};
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (!std::is_same_v<E, events::WorkflowStepStarted> &&
                          !std::is_same_v<E, events::WorkflowStepFinished>) {
                p.session_id = e.session_id;
                p.user_id = e.user_id;
            }
        },
        event.kind());
    return p;
}

rollup::Rollup rollup_of(const Prepared& p) {
    return rollup::of(*p.event, *p.session_id, p.pid, p.user_id, p.time);
}

// The rows of all events in order through one appender, then the combined
// roll-up of each session through another: two statements for the round.
Result<void> write_many(duckdb::Connection& conn, const std::vector<Prepared>& batch) {
    using Column = duckdb::Appender::Column;
    auto rows = duckdb::Appender::for_query(
        conn, event_db_sql::kAppendEvents,
        {Column::Timestamp, Column::Varchar, Column::Varchar, Column::Varchar, Column::Varchar, Column::Varchar});
    if (!rows.ok()) return Err{rows.error()};
    for (const auto& p : batch) {
        rows->add_timestamp_micros(p.micros).add(p.session_id).add(p.user_id).add(p.pid).add(p.event_type).add(
            p.payload);
        if (auto r = rows->end_row(); !r.ok()) return r;
    }
    if (auto r = rows->flush(); !r.ok()) return r;

    std::unordered_map<std::string, rollup::Rollup> sessions;
    for (const auto& p : batch) {
        if (!p.session_id) continue;
        auto r = rollup_of(p);
        auto [it, fresh] = sessions.try_emplace(*p.session_id, r);
        if (!fresh) rollup::merge(it->second, r);
    }
    if (sessions.empty()) return {};
    auto history = duckdb::Appender::for_query(
        conn, event_db_sql::kAppendHistory,
        {Column::Varchar, Column::Varchar, Column::Varchar, Column::Varchar, Column::Varchar, Column::Varchar,
         Column::Varchar, Column::BigInt, Column::BigInt, Column::BigInt, Column::BigInt, Column::BigInt,
         Column::BigInt, Column::BigInt, Column::BigInt, Column::BigInt, Column::BigInt});
    if (!history.ok()) return Err{history.error()};
    for (const auto& [id, r] : sessions) {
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

void EventDb::record(const KernelEvent& event) {
    if (event.is<events::Token>()) return;  // streamed tokens are never stored
    const Prepared p = prepare(event);
    auto conn = conn_->lock();
    auto res = duckdb::in_transaction(*conn, [&] { return write_many(*conn, {p}); });
    if (res.ok())
        written_.fetch_add(1, std::memory_order_relaxed);
    else
        log::error(kEventDbTarget, "EventDb insert failed",
                   {{"pid", p.pid}, {"event_type", p.event_type}, {"error", res.error()}});
}

void EventDb::record_batch(std::span<const KernelEvent> events) {
    std::vector<Prepared> batch;
    batch.reserve(events.size());
    for (const auto& e : events)
        if (!e.is<events::Token>()) batch.push_back(prepare(e));
    if (batch.empty()) return;
    if (batch.size() > 1) {
        auto conn = conn_->lock();
        auto res = duckdb::in_transaction(*conn, [&] { return write_many(*conn, batch); });
        if (res.ok()) {
            written_.fetch_add(batch.size(), std::memory_order_relaxed);
            return;
        }
        log::debug(kEventDbTarget, "EventDb batch failed — recording its events one by one", {{"error", res.error()}});
    }
    // One at a time, so that only a failing event is lost.
    for (const auto& p : batch) record(*p.event);
}

std::uint64_t EventDb::events_written() const { return written_.load(std::memory_order_relaxed); }

}  // namespace corvane
