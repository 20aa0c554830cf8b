// The detail of one session: a live one from its root process, after the
// stored messages of earlier conversations under its id; a finished one from
// its history row and its stored messages.
#include "brenlow/sessions/sessions.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/stored_conversation.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/time_format.hpp"
#include "corvane/values/services.hpp"
#include "fields.hpp"

namespace brenlow::sessions {


namespace {

constexpr std::size_t kNameIdChars = 12;

std::int64_t micros_since_epoch(corvane::platform::UtcTime t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// What the detail shows of a live process, copied under its entry.
void copy_process(const corvane::Process& p, SessionDetail& d) {
    d.name = p.name;
    d.state = p.state.to_string();
    d.instructions = p.instructions;
    d.tools = p.tools;
    d.budget.max_per_turn = p.budget.max_per_turn;
    d.budget.spent_total = p.budget.spent_total;
    d.budget.max_total = p.budget.max_total;
    if (p.budget_group) d.budget_group = p.budget_group->short_str();
    d.cost_tracker.monetary_micros = p.cost_tracker.monetary_micros;
    d.cost_tracker.token_surcharge = p.cost_tracker.token_surcharge;
    d.cost_tracker.tool_call_count = p.cost_tracker.tool_call_count;
    if (p.parent) d.parent = p.parent->short_str();
    for (const auto& child : p.children) d.children.push_back(child.short_str());
    d.context.max_tokens = p.context.max_tokens;
    d.context.estimated_tokens = p.context.estimated_tokens();
    if (p.context.summary) d.context.summary = p.context.summary->text;
    d.context.messages.reserve(d.context.messages.size() + p.context.messages.size());
    for (std::size_t i = 0; i < p.context.messages.size(); ++i) {
        // What the process took from the stores is shown from there, before.
        const auto seq = p.context.seq_at(i);
        if (seq && *seq >= p.restored.first && *seq < p.restored.second) continue;
        d.context.messages.push_back(ContextMessage::from_message(p.context.messages[i]));
    }
    if (p.last_user_message) d.last_user_message = p.last_user_message->content;
}

// A stored row that was a message (a session's closing is a mark only).
bool shown_stored(const corvane::StoredMessage& m) { return m.kind != corvane::kSessionClosedKind; }

void copy_row_counters(const corvane::SessionHistoryRow& row, SessionDetail& d) {
    d.turns = row_count32(row.turns);
    d.errors = row_count32(row.errors);
    d.prompt_tokens = row_count(row.prompt_tokens);
    d.completion_tokens = row_count(row.completion_tokens);
}

}  // namespace

SessionDetail session_detail(const corvane::ProcessTable& processes, const corvane::Session& session,
                             const corvane::SessionHistoryRow* row, std::vector<corvane::EventRecord> events,
                             const sessions::Services& state) {
    SessionDetail d;
    // What earlier conversations under this id said (before a restart or an
    // expiry) comes first; the live context holds only the present one.
    if (state.message_store) {
        // Only messages from before this conversation are kept below. A
        // resumed conversation goes back further than its history row may
        // (a row that retention removed starts again with the resume).
        const bool resumed = processes
                                 .with_shared(session.pid,
                                              [](const corvane::Process& p) { return p.restored.second > p.restored.first; })
                                 .value_or(false);
        const corvane::TimeBounds span{row && !resumed ? row->created_at : std::string(),
                                       corvane::util::format_rfc3339_offset(session.created_at)};
        auto stored = state.message_store->recent_within("session:" + session.session_id, kDetailMessageLimit, span);
        if (stored.ok()) {
            const std::int64_t began = micros_since_epoch(session.created_at);
            for (const auto& m : stored.value()) {
                auto at = parse_stored_time(m.created_at);
                if (!at || at->unix_secs * 1000000 + at->nanos / 1000 >= began || !shown_stored(m)) continue;
                d.context.messages.push_back(ContextMessage::from_stored(m));
            }
        }
    }
    const bool present =
        processes.with_shared(session.pid, [&d](const corvane::Process& p) { copy_process(p, d); });
    if (!present) {
        d.name = session.template_name;
        d.state = "terminated";
    }
    d.session_id = session.session_id;
    d.pid = session.pid.short_str();
    d.template_ = session.template_name;
    d.status = "active";
    d.created_at = corvane::util::format_rfc3339_offset(session.created_at);
    d.last_active_age_secs = idle_secs(session.last_active);
    d.user_id = session.user_id;
    d.template_vars = session.template_vars;
    if (row) copy_row_counters(*row, d);
    d.events = std::move(events);
    return d;
}

SessionDetail history_detail(const corvane::SessionHistoryRow& row, std::vector<corvane::EventRecord> events,
                             const sessions::Services& state) {
    SessionDetail d;
    d.session_id = row.session_id;
    d.pid = row.pid;
    d.template_ = row.template_name;
    const std::string id_head(corvane::util::utf8_prefix(row.session_id, kNameIdChars));
    d.name = row.template_name.empty() ? id_head : row.template_name + "#" + id_head;
    d.state = "terminated";
    d.status = row.end_type.value_or("closed");
    d.end_type = row.end_type;
    if (row.end_type) d.ended_at = stored_time_rfc3339(row.last_event_at);
    d.created_at = stored_time_rfc3339(row.created_at);
    d.last_active_age_secs = stored_time_age_secs(row.last_event_at, corvane::platform::utc_now());
    d.user_id = row.user_id;
    d.template_vars = created_template_vars(events);
    d.budget.spent_total = row_count32(row.spent_total);
    d.budget.max_total = row_count32(row.max_total);
    d.cost_tracker.monetary_micros = row_count(row.monetary_micros);
    d.cost_tracker.tool_call_count = row_count(row.tool_calls);
    if (state.message_store) {
        auto stored = state.message_store->recent_within("session:" + row.session_id, kDetailMessageLimit,
                                                         {row.created_at, row.last_event_at});
        if (stored.ok())
            for (const auto& m : stored.value())
                if (shown_stored(m)) d.context.messages.push_back(ContextMessage::from_stored(m));
    }
    copy_row_counters(row, d);
    d.events = std::move(events);
    return d;
}

}  // namespace brenlow::sessions
