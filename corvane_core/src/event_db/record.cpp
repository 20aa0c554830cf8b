#include "corvane/duckdb/transaction.hpp"
#include "corvane/event_db.hpp"
#include "corvane/log.hpp"
#include "corvane/util/time_format.hpp"
#include "schema.hpp"

namespace corvane {
namespace {

using duckdb::Param;
using duckdb::Params;

struct Identity {
    std::optional<std::string> session_id;
    std::optional<std::string> user_id;
};

// Session and user columns: workflow step events keep theirs in the payload only.
Identity identity_of(const KernelEvent& event) {
    return std::visit(
        [](const auto& e) -> Identity {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, events::WorkflowStepStarted> ||
                          std::is_same_v<E, events::WorkflowStepFinished>)
                return {};
            else
                return {std::optional<std::string>(e.session_id), e.user_id};
        },
        event.kind());
}

// The seventeen roll-up values, in column order.
Params rollup_params(const KernelEvent& event, const std::string& session_id, const std::string& pid,
                     const std::optional<std::string>& user_id, const std::string& time) {
    Param template_name, created_at, end_type, max_total;
    std::int64_t turns = 0, tool_calls = 0, errors = 0, warnings = 0, tool_errors = 0;
    std::int64_t prompt_tokens = 0, completion_tokens = 0, spent_total = 0, monetary_micros = 0;
    std::visit(
        [&](const auto& e) {
            using namespace events;
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SessionCreated>) {
                template_name = e.template_name;
                created_at = time;
            } else if constexpr (std::is_same_v<E, SessionResumed>) {
                template_name = e.template_name;
            } else if constexpr (std::is_same_v<E, SessionClosed>) {
                end_type = "session_closed";
            } else if constexpr (std::is_same_v<E, SessionExpired>) {
                end_type = "session_expired";
            } else if constexpr (std::is_same_v<E, TurnEnd>) {
                turns = 1;
                prompt_tokens = e.stats.prompt_tokens;
                completion_tokens = e.stats.completion_tokens;
            } else if constexpr (std::is_same_v<E, events::ToolCall>) {
                tool_calls = 1;
            } else if constexpr (std::is_same_v<E, events::Error>) {
                errors = 1;
            } else if constexpr (std::is_same_v<E, events::ToolResult>) {
                warnings = e.warning ? 1 : 0;
                tool_errors = e.success ? 0 : 1;
            } else if constexpr (std::is_same_v<E, Cost>) {
                monetary_micros = static_cast<std::int64_t>(e.monetary_micros);
            } else if constexpr (std::is_same_v<E, BudgetConsumed>) {
                spent_total = e.spent_total;
                if (e.max_total) max_total = *e.max_total;
            } else if constexpr (std::is_same_v<E, BudgetExhausted>) {
                spent_total = e.spent_total;
                max_total = e.max_total;
            }
        },
        event.kind());
    return {session_id, pid,        user_id,     template_name,   created_at,        time,
            end_type,   turns,      tool_calls,  errors,          warnings,          tool_errors,
            prompt_tokens, completion_tokens, spent_total, max_total, monetary_micros};
}

}  // namespace

namespace {

// The values of one event's row and roll-up, computed before the lock.
struct Prepared {
    const KernelEvent* event;
    std::string time;
    std::string pid;
    std::string event_type;
    std::string payload;
    Identity who;
};

Prepared prepare(const KernelEvent& event) {
    return {&event, util::format_sql_timestamp(event.timestamp()), event.pid().short_str(),
            std::string(event.event_type()), EventDb::event_payload(event), identity_of(event)};
}

// The event's row and, for an event of a session, its roll-up.
Result<void> write(duckdb::Connection& conn, const Prepared& p) {
    auto inserted = conn.execute_cached(event_db_sql::kInsertEvent,
                                        {p.time, p.who.session_id, p.who.user_id, p.pid, p.event_type, p.payload});
    if (!inserted.ok()) return Err{inserted.error()};
    if (!p.who.session_id) return {};
    auto rolled = conn.execute_cached(event_db_sql::kUpsertHistory,
                                      rollup_params(*p.event, *p.who.session_id, p.pid, p.who.user_id, p.time));
    if (!rolled.ok()) return Err{rolled.error()};
    return {};
}

}  // namespace

void EventDb::record(const KernelEvent& event) {
    if (event.is<events::Token>()) return;  // streamed tokens are never stored
    const Prepared p = prepare(event);
    auto conn = conn_->lock();
    auto res = duckdb::in_transaction(*conn, [&] { return write(*conn, p); });
    if (!res.ok())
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
        auto res = duckdb::in_transaction(*conn, [&]() -> Result<void> {
            for (const auto& p : batch)
                if (auto r = write(*conn, p); !r.ok()) return r;
            return {};
        });
        if (res.ok()) return;
    }
    // One at a time, so that only a failing event is lost.
    for (const auto& p : batch) record(*p.event);
}

}  // namespace corvane
