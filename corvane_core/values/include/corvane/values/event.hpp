/*
 * Defines one struct per kind of event, a compile-time description of how each is written, and
 * KernelEvent, which holds one of them at a time. A producer fills a struct and converts it to a
 * KernelEvent; a reader asks for the kind with is() or as(), or has the whole event written as
 * JSON. Key order and payload membership come from the Describe tuples and not from the order of
 * the struct members. A new kind therefore needs a struct, a Describe with its own tag, and a
 * place in KernelEvent::Kind.
 */
#pragma once
// Kernel events: the observable record of what processes do.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "corvane/config/boxed_value.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/platform/clock_types.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/values/budget_level.hpp"
#include "corvane/values/message.hpp"
#include "corvane/values/pid.hpp"
#include "corvane/values/streamed_text.hpp"
#include "corvane/values/turn_stats.hpp"

namespace corvane {

using TemplateVars = std::map<std::string, std::string>;
using OptText = std::optional<std::string>;

namespace events {

// The three leading members recur in the kinds that follow, up to the workflow ones.
// event_records::fields refers to them by name, so a struct described with that helper must keep
// pid, session_id, user_id and timestamp.
struct TurnStart {
    Pid pid; OptText session_id; OptText user_id;
    std::uint64_t round = 0;
    platform::UtcTime timestamp;
};
// A piece of the answer as the client is shown it: its text under "token",
// then "final_answer" (its `refusal` is not part of the record).
struct Token : StreamedText {
    Pid pid; OptText session_id; OptText user_id;
    platform::UtcTime timestamp;
    // Not part of the record: the inference attempt of the round that streamed
    // this text (0 for text that did not come from the model's stream).
    std::uint32_t attempt = 0;
};
// The request is written as a nested object whose arguments stay JSON text inside a string, so a
// reader has to parse them a second time. Code that writes this event needs
// Describe<ToolCallRequest> from record_values.hpp.
struct ToolCall {
    Pid pid; OptText session_id; OptText user_id;
    ToolCallRequest request;
    platform::UtcTime timestamp;
};
// Not the corvane::ToolResult of message.hpp: inside this namespace the unqualified name means the
// event. success starts as false here and as true there, so whoever builds the event has to set
// it. The event carries a name and no call id, so two calls of one tool are not told apart by an
// identifier.
struct ToolResult {
    Pid pid; OptText session_id; OptText user_id;
    std::string name;
    std::string content;
    bool success = false;
    OptText warning;
    config::Boxed<Json> visual;
    platform::UtcTime timestamp;
};
struct ToolProgress {
    Pid pid; OptText session_id; OptText user_id;
    std::string name;
    std::string message;
    platform::UtcTime timestamp;
};
// The members after timestamp have defaults, so a positional initialiser may stop at timestamp; it
// then describes a round that ran to its end without a refusal.
struct TurnEnd {
    Pid pid; OptText session_id; OptText user_id;
    AnswerUsage stats;
    platform::UtcTime timestamp;
    // Not part of the record: the attempt whose answer ended the round.
    std::uint32_t attempt = 0;
    // Why the round ended before its answer did: "cancelled" (stopped from
    // outside, e.g. its client went away), "interrupted" (the server
    // stopped), "length" (the provider cut the answer at the model's length
    // limit) or "content_filter" (the provider's filter stopped it); absent
    // for a round that ran to its end.
    OptText reason = std::nullopt;
    // The round's answer is the model's refusal.
    bool refusal = false;
};
struct StateChange {
    Pid pid; OptText session_id; OptText user_id;
    std::string from;
    std::string to;
    platform::UtcTime timestamp;
};
struct Error {
    Pid pid; OptText session_id; OptText user_id;
    std::string message;
    platform::UtcTime timestamp;
};
struct Spawned {
    Pid pid; OptText session_id; OptText user_id;
    std::string name;
    std::optional<Pid> parent;
    platform::UtcTime timestamp;
};
struct Terminated {
    Pid pid; OptText session_id; OptText user_id;
    std::int32_t exit_code = 0;
    platform::UtcTime timestamp;
};
struct BudgetConsumed {
    Pid pid; OptText session_id; OptText user_id;
    std::uint32_t tokens = 0;
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t cached_tokens = 0;
    std::uint32_t spent_total = 0;
    // Optional, unlike the limit in BudgetExhausted, so a reader must test it before comparing
    // spent_total with it.
    std::optional<std::uint32_t> max_total;
    platform::UtcTime timestamp;
    // The counts are the server's estimate: the provider reported none.
    bool estimated = false;
};
struct BudgetExhausted {
    Pid pid; OptText session_id; OptText user_id;
    BudgetLevel level = BudgetLevel::Session;
    std::uint32_t spent_total = 0;
    std::uint32_t max_total = 0;
    platform::UtcTime timestamp;
};
struct Cost {
    Pid pid; OptText session_id; OptText user_id;
    std::uint64_t monetary_micros = 0;
    platform::UtcTime timestamp;
};
struct RateLimited {
    Pid pid; OptText session_id; OptText user_id;
    std::uint32_t requested = 0;
    // Fractional, while the amounts beside it are whole: 3 requested against 2.5 available is a
    // shortfall of 0.5. A 32-bit count converts to double exactly, so comparing the two loses
    // nothing.
    double available = 0.0;
    std::uint32_t capacity = 0;
    platform::UtcTime timestamp;
};
struct ScheduleBlocked {
    Pid pid; OptText session_id; OptText user_id;
    std::string reason;
    platform::UtcTime timestamp;
};
// The four session kinds: `session_id` is always present.
struct SessionCreated {
    Pid pid; std::string session_id; OptText user_id;
    std::string template_name;  // "template" in the JSON form
    // Keeps "no variables given" distinct from an empty map. The map iterates in key order, so the
    // same variables come out in the same order each time.
    std::optional<TemplateVars> template_vars;
    platform::UtcTime timestamp;
};
// Has the same shape as SessionCreated and SessionClosed. They stay separate types because the
// type alone selects the tag, and KernelEvent tells its alternatives apart by type.
struct SessionResumed {
    Pid pid; std::string session_id; OptText user_id;
    std::string template_name;
    std::optional<TemplateVars> template_vars;
    platform::UtcTime timestamp;
};
struct SessionClosed {
    Pid pid; std::string session_id; OptText user_id;
    std::string template_name;
    std::optional<TemplateVars> template_vars;
    platform::UtcTime timestamp;
};
struct SessionExpired {
    Pid pid; std::string session_id; OptText user_id;
    std::string template_name;
    std::optional<TemplateVars> template_vars;
    std::uint64_t idle_secs = 0;
    platform::UtcTime timestamp;
};
struct WorkflowStepStarted {
    Pid pid;
    std::string run_id;
    std::string step_id;
    OptText parent_step_id;
    std::string step_type;
    std::uint32_t attempt = 0;
    platform::UtcTime timestamp;
};
struct WorkflowStepFinished {
    Pid pid;
    std::string run_id;
    std::string step_id;
    OptText parent_step_id;
    std::string step_type;
    std::string status;
    OptText error;
    std::uint32_t retries = 0;
    OptText session_id;
    platform::UtcTime timestamp;
};

}  // namespace events

}  // namespace corvane

// The records of the events: the tag and the keys of each kind, in the order
// of its JSON form (the tag under "type" first, `timestamp` always last).
// The payload form is what the event store keeps of an event beside its
// columns: the kind's own keys, without those flagged kNotInPayload.
namespace corvane::config {

namespace event_records {

// pid, session_id and user_id, the kind's own keys, then timestamp.
template <class T, class... Own>
constexpr auto fields(Own... own) {
    // Three tuples are joined so that timestamp ends up last whatever the kind adds. For TurnStart
    // the result is pid, session_id, user_id, round, timestamp. The four common keys are flagged
    // out of the payload, which leaves just round in it. CORVANE_FIELD finds members through the
    // name T, which is why the template parameter here and the alias in each Describe are both
    // called T.
    return std::tuple_cat(std::tuple{CORVANE_FIELD(pid, kNotInPayload), CORVANE_FIELD(session_id, kNotInPayload),
                                     CORVANE_FIELD(user_id, kNotInPayload)},
                          std::tuple{own...}, std::tuple{CORVANE_FIELD(timestamp, kNotInPayload)});
}

template <class T, class... Own>
constexpr auto session_fields(Own... own) {
    // "template" is a C++ keyword and cannot name a member, so the key is given by hand for
    // template_name. A kind's own fields follow template_vars: SessionExpired gives pid,
    // session_id, user_id, template, template_vars, idle_secs, timestamp.
    return fields<T>(field("template", &T::template_name), CORVANE_FIELD(template_vars), own...);
}

}  // namespace event_records

// Has no tag, since it is no event of its own: it is written as the stats object inside turn_end.
// duration_ms is flagged out of the payload at this inner level, so the full JSON has it and the
// stored payload does not.
template <>
struct Describe<AnswerUsage> {
    using T = AnswerUsage;
    static constexpr std::string_view name = "AnswerUsage";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(prompt_tokens),
        CORVANE_FIELD(completion_tokens),
        CORVANE_FIELD(total_tokens),
        CORVANE_FIELD(cached_tokens),
        CORVANE_FIELD(duration_ms, kNotInPayload),
        CORVANE_FIELD(estimated, kOmitEmpty),
    };
};

template <>
struct Describe<events::TurnStart> {
    using T = events::TurnStart;
    static constexpr std::string_view name = "TurnStart";
    static constexpr std::string_view tag = "turn_start";
    static constexpr auto fields = event_records::fields<T>(CORVANE_FIELD(round));
};

template <>
struct Describe<events::Token> {
    using T = events::Token;
    static constexpr std::string_view name = "Token";
    static constexpr std::string_view tag = "token";
    // The key differs from the member name text, hence the explicit field(). Both own keys are
    // flagged out of the payload, as the common ones are, so the payload form of a token has no
    // keys.
    static constexpr auto fields = event_records::fields<T>(
        field("token", &T::text, kNotInPayload),
        CORVANE_FIELD(final_answer, kOmitEmpty | kNotInPayload));
};

template <>
struct Describe<events::ToolCall> {
    using T = events::ToolCall;
    static constexpr std::string_view name = "ToolCall";
    static constexpr std::string_view tag = "tool_call";
    static constexpr auto fields = event_records::fields<T>(CORVANE_FIELD(request));
};

template <>
struct Describe<events::ToolResult> {
    using T = events::ToolResult;
    static constexpr std::string_view name = "ToolResult";
    static constexpr std::string_view tag = "tool_result";
    static constexpr auto fields = event_records::fields<T>(
        CORVANE_FIELD(name), CORVANE_FIELD(content), CORVANE_FIELD(success),
        CORVANE_FIELD(warning), CORVANE_FIELD(visual, kOmitEmpty));
};

template <>
struct Describe<events::ToolProgress> {
    using T = events::ToolProgress;
    static constexpr std::string_view name = "ToolProgress";
    static constexpr std::string_view tag = "tool_progress";
    static constexpr auto fields = event_records::fields<T>(CORVANE_FIELD(name), CORVANE_FIELD(message));
};

template <>
struct Describe<events::TurnEnd> {
    using T = events::TurnEnd;
    static constexpr std::string_view name = "TurnEnd";
    static constexpr std::string_view tag = "turn_end";
    // reason and refusal are left out when empty, so a round that ran to its end without a refusal
    // has stats as its only own key.
    static constexpr auto fields = event_records::fields<T>(CORVANE_FIELD(stats), CORVANE_FIELD(reason, kOmitEmpty),
                                                            CORVANE_FIELD(refusal, kOmitEmpty));
};

template <>
struct Describe<events::StateChange> {
    using T = events::StateChange;
    static constexpr std::string_view name = "StateChange";
    static constexpr std::string_view tag = "state_change";
    static constexpr auto fields = event_records::fields<T>(CORVANE_FIELD(from), CORVANE_FIELD(to));
};

template <>
struct Describe<events::Error> {
    using T = events::Error;
    static constexpr std::string_view name = "Error";
    static constexpr std::string_view tag = "error";
    static constexpr auto fields = event_records::fields<T>(CORVANE_FIELD(message));
};

template <>
struct Describe<events::Spawned> {
    using T = events::Spawned;
    static constexpr std::string_view name = "Spawned";
    static constexpr std::string_view tag = "spawned";
    static constexpr auto fields = event_records::fields<T>(CORVANE_FIELD(name), CORVANE_FIELD(parent));
};

template <>
struct Describe<events::Terminated> {
    using T = events::Terminated;
    static constexpr std::string_view name = "Terminated";
    static constexpr std::string_view tag = "terminated";
    static constexpr auto fields = event_records::fields<T>(CORVANE_FIELD(exit_code));
};

template <>
struct Describe<events::BudgetConsumed> {
    using T = events::BudgetConsumed;
    static constexpr std::string_view name = "BudgetConsumed";
    static constexpr std::string_view tag = "budget_consumed";
    // The struct declares estimated after timestamp, yet its key comes before it, because
    // event_records::fields appends timestamp after the keys listed here.
    static constexpr auto fields = event_records::fields<T>(
        CORVANE_FIELD(tokens), CORVANE_FIELD(prompt_tokens),
        CORVANE_FIELD(completion_tokens), CORVANE_FIELD(cached_tokens),
        CORVANE_FIELD(spent_total), CORVANE_FIELD(max_total), CORVANE_FIELD(estimated, kOmitEmpty));
};

template <>
struct Describe<events::BudgetExhausted> {
    using T = events::BudgetExhausted;
    static constexpr std::string_view name = "BudgetExhausted";
    static constexpr std::string_view tag = "budget_exhausted";
    // level is written by the names in Describe<BudgetLevel>, for example "group" for
    // BudgetLevel::Group, so changing a name there changes this record.
    static constexpr auto fields = event_records::fields<T>(CORVANE_FIELD(level),
                                                            CORVANE_FIELD(spent_total),
                                                            CORVANE_FIELD(max_total));
};

template <>
struct Describe<events::Cost> {
    using T = events::Cost;
    static constexpr std::string_view name = "Cost";
    static constexpr std::string_view tag = "cost";
    static constexpr auto fields = event_records::fields<T>(CORVANE_FIELD(monetary_micros));
};

template <>
struct Describe<events::RateLimited> {
    using T = events::RateLimited;
    static constexpr std::string_view name = "RateLimited";
    static constexpr std::string_view tag = "rate_limited";
    static constexpr auto fields = event_records::fields<T>(
        CORVANE_FIELD(requested), CORVANE_FIELD(available), CORVANE_FIELD(capacity));
};

template <>
struct Describe<events::ScheduleBlocked> {
    using T = events::ScheduleBlocked;
    static constexpr std::string_view name = "ScheduleBlocked";
    static constexpr std::string_view tag = "schedule_blocked";
    static constexpr auto fields = event_records::fields<T>(CORVANE_FIELD(reason));
};

template <>
struct Describe<events::SessionCreated> {
    using T = events::SessionCreated;
    static constexpr std::string_view name = "SessionCreated";
    static constexpr std::string_view tag = "session_created";
    static constexpr auto fields = event_records::session_fields<T>();
};

template <>
struct Describe<events::SessionResumed> {
    using T = events::SessionResumed;
    static constexpr std::string_view name = "SessionResumed";
    static constexpr std::string_view tag = "session_resumed";
    static constexpr auto fields = event_records::session_fields<T>();
};

template <>
struct Describe<events::SessionClosed> {
    using T = events::SessionClosed;
    static constexpr std::string_view name = "SessionClosed";
    static constexpr std::string_view tag = "session_closed";
    static constexpr auto fields = event_records::session_fields<T>();
};

template <>
struct Describe<events::SessionExpired> {
    using T = events::SessionExpired;
    static constexpr std::string_view name = "SessionExpired";
    static constexpr std::string_view tag = "session_expired";
    // idle_secs appears in the full JSON but not in the payload, so the payload of session_expired
    // has the same keys as that of session_created.
    static constexpr auto fields = event_records::session_fields<T>(CORVANE_FIELD(idle_secs, kNotInPayload));
};

// The workflow kinds carry no user; a finished step's session comes after its retries.
template <>
struct Describe<events::WorkflowStepStarted> {
    using T = events::WorkflowStepStarted;
    static constexpr std::string_view name = "WorkflowStepStarted";
    static constexpr std::string_view tag = "workflow_step_started";
    // Written out because event_records::fields would name session_id and user_id, which this
    // struct does not have. The rule of pid first and timestamp last has to be kept by hand here.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(pid, kNotInPayload),
        CORVANE_FIELD(run_id),
        CORVANE_FIELD(step_id),
        CORVANE_FIELD(parent_step_id),
        CORVANE_FIELD(step_type),
        CORVANE_FIELD(attempt),
        CORVANE_FIELD(timestamp, kNotInPayload),
    };
};

template <>
struct Describe<events::WorkflowStepFinished> {
    using T = events::WorkflowStepFinished;
    static constexpr std::string_view name = "WorkflowStepFinished";
    static constexpr std::string_view tag = "workflow_step_finished";
    // session_id has no kNotInPayload flag here, unlike in event_records::fields, so the payload
    // keeps it. error and parent_step_id are listed without kOmitEmpty.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(pid, kNotInPayload),
        CORVANE_FIELD(run_id),
        CORVANE_FIELD(step_id),
        CORVANE_FIELD(parent_step_id),
        CORVANE_FIELD(step_type),
        CORVANE_FIELD(status),
        CORVANE_FIELD(error),
        CORVANE_FIELD(retries),
        CORVANE_FIELD(session_id),
        CORVANE_FIELD(timestamp, kNotInPayload),
    };
};

}  // namespace corvane::config

namespace corvane {

// A tagged union of the kinds above. There is no default constructor, so an event is created with
// a kind. Lookups go by type, so each struct must appear once in Kind; one listed twice would make
// as() and is() fail to compile for it.
class KernelEvent {
public:
    using Kind = std::variant<events::TurnStart, events::Token, events::ToolCall, events::ToolResult,
                              events::ToolProgress, events::TurnEnd, events::StateChange, events::Error,
                              events::Spawned, events::Terminated, events::BudgetConsumed,
                              events::BudgetExhausted, events::Cost, events::RateLimited,
                              events::ScheduleBlocked, events::SessionCreated, events::SessionResumed,
                              events::SessionClosed, events::SessionExpired, events::WorkflowStepStarted,
                              events::WorkflowStepFinished>;

    // Not explicit, so an event struct can be passed straight to a function that takes a const
    // KernelEvent&. The constraint rejects types that Kind cannot be built from, which also leaves
    // copying a non-const KernelEvent to the copy constructor instead of this template.
    template <class T>
        requires std::is_constructible_v<Kind, T&&>
    KernelEvent(T&& kind) : kind_(std::forward<T>(kind)) {}

    const Kind& kind() const { return kind_; }
    Kind& kind() { return kind_; }
    // Null when the event is of another kind, so one call both tests and fetches. The pointer is
    // into this object: it is good only while the event lives and is not given another kind
    // through the non-const kind().
    template <class T>
    const T* as() const { return std::get_if<T>(&kind_); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(kind_); }

    const Pid& pid() const;
    // Each kind has a timestamp, as it has a pid, so neither accessor needs an optional.
    // session_id() does: WorkflowStepStarted has no such member.
    platform::UtcTime timestamp() const;
    // The tag: "turn_start", "token", ...
    std::string_view event_type() const;
    // The session identifier the event carries, when it has one.
    std::optional<std::string> session_id() const;

    // The JSON object of this event (member order as written to logs).
    Json to_json() const;
    // The same object as compact JSON text, appended to `out`: the text of
    // to_json(), written without building it.
    void append_json(std::string& out) const;
    // One compact line of JSON.
    std::string to_json_line() const;

private:
    Kind kind_;
};

}  // namespace corvane
