// One element of the "sessions" and "history" arrays of the session list.
#include "brenlow/sessions/sessions.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/util/time_format.hpp"
#include "fields.hpp"

namespace brenlow::sessions {


// Joins three sources: the process for state, budget and cost, the session for identity and times,
// and the history row for turn, error and prompt token counters.
LiveSessionEntry LiveSessionEntry::from_session(const corvane::ProcessTable& processes, const corvane::Session& session,
                                                const corvane::SessionHistoryRow* row) {
    LiveSessionEntry e;
    // The process entry is held only while these figures are copied.
    const bool present = processes.with_shared(session.pid, [&e](const corvane::Process& p) {
        e.state = p.state.to_string();
        e.max_per_turn = p.budget.max_per_turn;
        e.spent_total = p.budget.spent_total;
        e.max_total = p.budget.max_total;
        e.monetary_micros = p.cost_tracker.monetary_micros;
        e.tool_call_count = p.cost_tracker.tool_call_count;
        // Only the numbers of tools and messages are taken here; session_detail copies the lists
        // themselves.
        e.tools = p.tools.size();
        e.messages = p.context.messages.size();
        if (p.last_user_message) e.last_user_message = message_preview(p.last_user_message->content);
    });
    // The process can be gone while the session table still holds the session. The figures above
    // then keep their defaults, and the status below is still "active".
    if (!present) e.state = "terminated";

    e.session_id = session.session_id;
    // The list gives the hyphenated form of the pid, while session_detail gives the short one.
    e.pid = session.pid.hyphenated();
    e.template_ = session.template_name;
    e.status = "active";
    e.user_id = session.user_id;
    e.created_at = corvane::util::format_rfc3339_offset(session.created_at);
    e.last_active_age_secs = idle_secs(session.last_active);
    // The row is null when the session is not on the history page that was read; these counters
    // then keep their defaults.
    if (row) {
        // A stored -5 becomes 0 here, and 4294967301 becomes 5, since only the low 32 bits are
        // kept.
        e.turns = row_count32(row->turns);
        e.errors = row_count32(row->errors);
        e.warnings = row_count(row->warnings);
        e.tool_errors = row_count(row->tool_errors);
        e.prompt_tokens = row_count(row->prompt_tokens);
    }
    return e;
}

SessionSummary live_summary(const corvane::ProcessTable& processes, const corvane::Session& session,
                            const corvane::SessionHistoryRow* row) {
    return LiveSessionEntry::from_session(processes, session, row);
}

// The row supplies everything except the message count and the last user message, which come from
// the digest of the stored messages.
SessionSummary history_summary(const corvane::SessionHistoryRow& row, const corvane::ScopeDigest& digest) {
    SessionSummary s;
    s.session_id = row.session_id;
    s.pid = row.pid;
    s.template_ = row.template_name;
    s.state = "terminated";
    // A row without a recorded end type is shown as "closed".
    s.status = row.end_type.value_or("closed");
    s.user_id = row.user_id;
    s.created_at = stored_time_rfc3339(row.created_at);
    // Stored times are wall-clock times, so the age is measured against the UTC clock, not the
    // monotonic one used for live sessions.
    s.last_active_age_secs = stored_time_age_secs(row.last_event_at, corvane::platform::utc_now());
    s.spent_total = row_count32(row.spent_total);
    s.max_total = row_count32(row.max_total);
    s.monetary_micros = row_count(row.monetary_micros);
    s.tool_call_count = row_count(row.tool_calls);
    s.messages = digest.messages;
    if (digest.last_user_message) s.last_user_message = message_preview(*digest.last_user_message);
    s.turns = row_count32(row.turns);
    s.errors = row_count32(row.errors);
    s.warnings = row_count(row.warnings);
    s.tool_errors = row_count(row.tool_errors);
    s.prompt_tokens = row_count(row.prompt_tokens);
    return s;
}

}  // namespace brenlow::sessions
