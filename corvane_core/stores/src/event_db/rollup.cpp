/*
 * Reduces events to what they change in a session's row and merges those changes in memory.
 * share_of picks the relevant fields out of one event, `of` turns the first share of a session
 * into a Rollup, and `add` folds each later one into it. Events must be added in their order,
 * since the last time, end and limit win. The merge rules have to match the assignments of
 * kUpdateHistory and kAppendHistory, or the result would depend on how events fall into rounds.
 */
#include "rollup.hpp"

#include <algorithm>

namespace corvane::event_db_rollup {

// Types without a branch give an empty share, which still matters: its event moves the session's
// last time forward.
Share share_of(const KernelEvent& event) {
    Share r;
    std::visit(
        [&](const auto& e) {
            using namespace events;
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SessionCreated>) {
                r.template_name = e.template_name;
                r.created = true;
            } else if constexpr (std::is_same_v<E, SessionResumed>) {
                r.template_name = e.template_name;
            } else if constexpr (std::is_same_v<E, SessionClosed>) {
                r.end_type = "session_closed";
            } else if constexpr (std::is_same_v<E, SessionExpired>) {
                r.end_type = "session_expired";
            } else if constexpr (std::is_same_v<E, TurnEnd>) {
                r.turns = 1;
                r.prompt_tokens = e.stats.prompt_tokens;
                r.completion_tokens = e.stats.completion_tokens;
            } else if constexpr (std::is_same_v<E, events::ToolCall>) {
                r.tool_calls = 1;
            } else if constexpr (std::is_same_v<E, events::Error>) {
                r.errors = 1;
            } else if constexpr (std::is_same_v<E, events::ToolResult>) {
                // A result with a warning and no success counts in both columns; a successful one
                // without a warning adds 0 to each.
                r.warnings = e.warning ? 1 : 0;
                r.tool_errors = e.success ? 0 : 1;
            } else if constexpr (std::is_same_v<E, Cost>) {
                r.monetary_micros = static_cast<std::int64_t>(e.monetary_micros);
            } else if constexpr (std::is_same_v<E, BudgetConsumed>) {
                r.spent_total = e.spent_total;
                // BudgetConsumed may carry no limit; leaving it empty keeps the one already known.
                if (e.max_total) r.max_total = *e.max_total;
            } else if constexpr (std::is_same_v<E, BudgetExhausted>) {
                r.spent_total = e.spent_total;
                r.max_total = e.max_total;
            }
        },
        event.kind());
    return r;
}

Rollup of(const Share& share, std::string session_id, std::string pid, std::optional<std::string> user_id,
          std::string time) {
    Rollup r;
    r.session_id = std::move(session_id);
    r.pid = std::move(pid);
    r.user_id = std::move(user_id);
    r.template_name = share.template_name;
    // Copied before the next line moves `time` away.
    if (share.created) r.created_at = time;
    r.last_event_at = std::move(time);
    r.end_type = share.end_type;
    // Assigns just the Counts base, all counters and the limit in one go.
    static_cast<Counts&>(r) = share;
    return r;
}

// Takes no pid, as the one from the session's first event stays.
void add(Rollup& a, const Share& b, const std::optional<std::string>& user_id, std::string_view time) {
    if (!a.user_id) a.user_id = user_id;
    if (!a.template_name) a.template_name = b.template_name;
    if (!a.created_at && b.created) a.created_at = std::string(time);
    a.last_event_at.assign(time);
    if (b.end_type) a.end_type = b.end_type;
    a.turns += b.turns;
    a.tool_calls += b.tool_calls;
    a.errors += b.errors;
    a.warnings += b.warnings;
    a.tool_errors += b.tool_errors;
    a.prompt_tokens += b.prompt_tokens;
    a.completion_tokens += b.completion_tokens;
    // The spend is a running total, not an increment: 50 followed by 80 gives 80, not 130.
    a.spent_total = std::max(a.spent_total, b.spent_total);
    if (b.max_total) a.max_total = b.max_total;
    a.monetary_micros += b.monetary_micros;
}

}  // namespace corvane::event_db_rollup
