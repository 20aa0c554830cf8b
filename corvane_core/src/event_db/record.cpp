// Recording events: the event row and the session roll-up, per event in one
// transaction; several queued events in one transaction when they all succeed.
#include <map>

#include "corvane/duckdb/sql_text.hpp"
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

// Rows of one multi-row insert of a batch.
constexpr std::size_t kRowsPerInsert = 32;

// The values of one event's row and roll-up, computed before the lock.
struct Prepared {
    const KernelEvent* event;
    std::string time;
    std::string pid;
    std::string event_type;
    std::string payload;
    std::optional<std::string> session_id;  // none for workflow steps: theirs is in the payload
    std::optional<std::string> user_id;
};

Prepared prepare(const KernelEvent& event) {
    Prepared p{&event, util::format_sql_timestamp(event.timestamp()), event.pid().short_str(),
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

Result<void> upsert(duckdb::Connection& conn, const rollup::Rollup& r) {
    auto res = conn.execute_cached(event_db_sql::kUpsertHistory, rollup::params(r));
    if (!res.ok()) return Err{res.error()};
    return {};
}

// The event's row and, for an event of a session, its roll-up.
Result<void> write_one(duckdb::Connection& conn, const Prepared& p) {
    auto inserted = conn.execute_cached(event_db_sql::kInsertEvent,
                                        {p.time, p.session_id, p.user_id, p.pid, p.event_type, p.payload});
    if (!inserted.ok()) return Err{inserted.error()};
    if (!p.session_id) return {};
    return upsert(conn, rollup_of(p));
}

// The rows of all events in order (a few multi-row inserts), then one upsert
// per session with the combined roll-up of its events.
Result<void> write_many(duckdb::Connection& conn, const std::vector<Prepared>& batch) {
    for (std::size_t start = 0; start < batch.size(); start += kRowsPerInsert) {
        const std::size_t n = std::min(kRowsPerInsert, batch.size() - start);
        std::string sql = "INSERT INTO events (timestamp, session_id, user_id, pid, event_type, payload) VALUES ";
        Params params;
        params.reserve(n * 6);
        for (std::size_t i = 0; i < n; ++i) {
            const Prepared& p = batch[start + i];
            sql += i ? ", (" + duckdb::placeholder_list(6) + ")" : "(" + duckdb::placeholder_list(6) + ")";
            for (duckdb::Param v : {duckdb::Param(p.time), duckdb::Param(p.session_id), duckdb::Param(p.user_id),
                                    duckdb::Param(p.pid), duckdb::Param(p.event_type), duckdb::Param(p.payload)})
                params.push_back(std::move(v));
        }
        auto inserted = conn.execute_cached(sql, params);
        if (!inserted.ok()) return Err{inserted.error()};
    }
    std::map<std::string, rollup::Rollup> sessions;
    for (const auto& p : batch) {
        if (!p.session_id) continue;
        auto r = rollup_of(p);
        auto [it, fresh] = sessions.try_emplace(*p.session_id, r);
        if (!fresh) rollup::merge(it->second, r);
    }
    for (const auto& [id, r] : sessions)
        if (auto res = upsert(conn, r); !res.ok()) return res;
    return {};
}

}  // namespace

void EventDb::record(const KernelEvent& event) {
    if (event.is<events::Token>()) return;  // streamed tokens are never stored
    const Prepared p = prepare(event);
    auto conn = conn_->lock();
    auto res = duckdb::in_transaction(*conn, [&] { return write_one(*conn, p); });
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
        if (duckdb::in_transaction(*conn, [&] { return write_many(*conn, batch); }).ok()) {
            written_.fetch_add(batch.size(), std::memory_order_relaxed);
            return;
        }
    }
    // One at a time, so that only a failing event is lost.
    for (const auto& p : batch) record(*p.event);
}

std::uint64_t EventDb::events_written() const { return written_.load(std::memory_order_relaxed); }

}  // namespace corvane
