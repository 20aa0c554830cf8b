/*
 * Gives uniform access to the event kinds held in one variant, and turns each into JSON. The
 * accessors and `to_json` visit `kind_`, while `event_type` looks its tag up by the variant's
 * index. `to_json` writes the type first, then the members of the kind, then the timestamp, and
 * `to_json_line` makes text of the result. A new kind needs a tag at its place in the table and a
 * branch in `to_json`; the build stops if the count of tags is off or the branch is absent.
 */
#include "corvane/kernel/event.hpp"

#include <cmath>

#include "corvane/util/time_format.hpp"

namespace corvane {
namespace {

// False for every type, but dependent on the template parameter, so a `static_assert` on it fires
// only when the branch holding it is really instantiated.
template <class>
inline constexpr bool kAlways = false;


// Variables that were not given become null, while a given but empty set becomes an empty object.
Json vars_json(const std::optional<TemplateVars>& vars) {
    if (!vars) return nullptr;
    Json o = Json::object();
    for (const auto& [k, v] : *vars) o[k] = v;
    return o;
}

// The same members in the same order are written by hand for `turn_end` in `direct_line`.
Json stats_json(const TurnStats& s) {
    Json o = Json::object();
    o["prompt_tokens"] = s.prompt_tokens;
    o["completion_tokens"] = s.completion_tokens;
    o["total_tokens"] = s.total_tokens;
    o["cached_tokens"] = s.cached_tokens;
    o["duration_ms"] = s.duration_ms;
    return o;
}

// Writes "pid", "session_id" and "user_id" of the common kinds.
template <class E>
void common(Json& o, const E& e) {
    o["pid"] = e.pid.hyphenated();
    o["session_id"] = json_or_null(e.session_id);
    o["user_id"] = json_or_null(e.user_id);
}

template <class E>
void session_kind(Json& o, const E& e) {
    // Differs from `common` in writing `session_id` as it is, without a null case, and in adding
    // the template and its variables.
    o["pid"] = e.pid.hyphenated();
    o["session_id"] = e.session_id;
    o["user_id"] = json_or_null(e.user_id);
    o["template"] = e.template_name;
    o["template_vars"] = vars_json(e.template_vars);
}

}  // namespace

const Pid& KernelEvent::pid() const {
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // the caller a reference to a temporary. The result is valid only as long as this event holds
    // the same kind.
    return std::visit([](const auto& e) -> const Pid& { return e.pid; }, kind_);
}

platform::UtcTime KernelEvent::timestamp() const {
    return std::visit([](const auto& e) { return e.timestamp; }, kind_);
}

std::string_view KernelEvent::event_type() const {
    // Must stand in the order of the variant's alternatives: index 0 gives `turn_start`, index 1
    // gives `token`.
    static constexpr std::string_view kTags[] = {
        "turn_start",      "token",           "tool_call",      "tool_result",
        "tool_progress",   "turn_end",        "state_change",   "error",
        "spawned",         "terminated",      "budget_consumed", "budget_exhausted",
        "cost",            "rate_limited",    "schedule_blocked", "session_created",
        "session_resumed", "session_closed",  "session_expired", "workflow_step_started",
        "workflow_step_finished"};
    // Compares only the counts, so two swapped tags would still build and mislabel their events.
    static_assert(std::size(kTags) == std::variant_size_v<Kind>);
    return kTags[kind_.index()];
}

std::optional<std::string> KernelEvent::session_id() const {
    return std::visit(
        [](const auto& e) -> std::optional<std::string> {
            using E = std::decay_t<decltype(e)>;
            // This kind is left out at compile time and reports no session; `to_json` writes no
            // `session_id` for it either.
            if constexpr (std::is_same_v<E, events::WorkflowStepStarted>) return std::nullopt;
            else return e.session_id;
        },
        kind_);
}

Json KernelEvent::to_json() const {
    Json o = Json::object();
    // Set before the visit so that it comes first, as in the lines that `direct_line` writes.
    o["type"] = std::string(event_type());
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            using namespace events;
            if constexpr (std::is_same_v<E, TurnStart>) {
                common(o, e);
                o["round"] = e.round;
            } else if constexpr (std::is_same_v<E, Token>) {
                common(o, e);
                o["token"] = e.token;
                // Written only when true; readers must take a missing member as false.
                if (e.final_answer) o["final_answer"] = true;
            } else if constexpr (std::is_same_v<E, events::ToolCall>) {
                common(o, e);
                o["request"] = corvane::to_json(e.request);
            } else if constexpr (std::is_same_v<E, events::ToolResult>) {
                common(o, e);
                o["name"] = e.name;
                o["content"] = e.content;
                o["success"] = e.success;
                o["warning"] = json_or_null(e.warning);
                // Left out when absent, unlike `warning`, which is then null.
                if (e.visual) o["visual"] = *e.visual;
            } else if constexpr (std::is_same_v<E, ToolProgress>) {
                common(o, e);
                o["name"] = e.name;
                o["message"] = e.message;
            } else if constexpr (std::is_same_v<E, TurnEnd>) {
                common(o, e);
                o["stats"] = stats_json(e.stats);
                if (e.reason) o["reason"] = *e.reason;
            } else if constexpr (std::is_same_v<E, StateChange>) {
                common(o, e);
                o["from"] = e.from;
                o["to"] = e.to;
            } else if constexpr (std::is_same_v<E, events::Error>) {
                common(o, e);
                o["message"] = e.message;
            } else if constexpr (std::is_same_v<E, Spawned>) {
                common(o, e);
                o["name"] = e.name;
                // A process without a parent keeps the member, with null as its value.
                o["parent"] = e.parent ? Json(e.parent->hyphenated()) : Json(nullptr);
            } else if constexpr (std::is_same_v<E, Terminated>) {
                common(o, e);
                o["exit_code"] = e.exit_code;
            } else if constexpr (std::is_same_v<E, BudgetConsumed>) {
                common(o, e);
                o["tokens"] = e.tokens;
                o["prompt_tokens"] = e.prompt_tokens;
                o["completion_tokens"] = e.completion_tokens;
                o["cached_tokens"] = e.cached_tokens;
                o["spent_total"] = e.spent_total;
                // May be null here, as there can be consumption without a limit;
                // `budget_exhausted` writes its limit directly.
                o["max_total"] = json_or_null(e.max_total);
            } else if constexpr (std::is_same_v<E, BudgetExhausted>) {
                common(o, e);
                o["level"] = std::string(budget_level_name(e.level));
                o["spent_total"] = e.spent_total;
                o["max_total"] = e.max_total;
            } else if constexpr (std::is_same_v<E, Cost>) {
                common(o, e);
                o["monetary_micros"] = e.monetary_micros;
            } else if constexpr (std::is_same_v<E, RateLimited>) {
                common(o, e);
                o["requested"] = e.requested;
                // A NaN or infinite amount has no JSON form and becomes null.
                o["available"] = std::isfinite(e.available) ? Json(e.available) : Json(nullptr);
                o["capacity"] = e.capacity;
            } else if constexpr (std::is_same_v<E, ScheduleBlocked>) {
                common(o, e);
                o["reason"] = e.reason;
            } else if constexpr (std::is_same_v<E, SessionCreated> || std::is_same_v<E, SessionResumed> ||
                                 std::is_same_v<E, SessionClosed>) {
                session_kind(o, e);
            } else if constexpr (std::is_same_v<E, SessionExpired>) {
                session_kind(o, e);
                o["idle_secs"] = e.idle_secs;
            } else if constexpr (std::is_same_v<E, WorkflowStepStarted>) {
                // The workflow step kinds do not go through `common`: no `user_id` is written for
                // them, and only the finished one has a `session_id`, after its retries.
                o["pid"] = e.pid.hyphenated();
                o["run_id"] = e.run_id;
                o["step_id"] = e.step_id;
                o["parent_step_id"] = json_or_null(e.parent_step_id);
                o["step_type"] = e.step_type;
                o["attempt"] = e.attempt;
            } else if constexpr (std::is_same_v<E, WorkflowStepFinished>) {
                o["pid"] = e.pid.hyphenated();
                o["run_id"] = e.run_id;
                o["step_id"] = e.step_id;
                o["parent_step_id"] = json_or_null(e.parent_step_id);
                o["step_type"] = e.step_type;
                o["status"] = e.status;
                o["error"] = json_or_null(e.error);
                o["retries"] = e.retries;
                o["session_id"] = json_or_null(e.session_id);
            } else {
                // Reached at compile time only, by a kind that none of the branches above handles.
                static_assert(kAlways<E>, "unhandled event kind");
            }
            // Shared by all kinds and set after the branch, which keeps it the last member.
            o["timestamp"] = util::format_rfc3339(e.timestamp);
        },
        kind_);
    return o;
}

// The text has no line feed at its end; `JsonlLogger::line_text` adds one itself.
std::string KernelEvent::to_json_line() const { return to_json_text(to_json()); }

}  // namespace corvane
