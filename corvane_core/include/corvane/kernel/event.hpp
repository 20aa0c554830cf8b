#pragma once
// Kernel events: the observable record of what processes do.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/kernel/budget.hpp"
#include "corvane/util/json.hpp"
#include "corvane/kernel/pid.hpp"
#include "corvane/platform/clock.hpp"

namespace corvane {

// Usage of one answer.
struct TurnStats {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t total_tokens = 0;
    std::uint32_t cached_tokens = 0;
    std::uint64_t duration_ms = 0;

    friend bool operator==(const TurnStats&, const TurnStats&) = default;
};

using TemplateVars = std::map<std::string, std::string>;
using OptText = std::optional<std::string>;

namespace events {

struct TurnStart {
    Pid pid; OptText session_id; OptText user_id;
    std::uint64_t round = 0;
    platform::UtcTime timestamp;
};
struct Token {
    Pid pid; OptText session_id; OptText user_id;
    std::string token;
    bool final_answer = false;
    platform::UtcTime timestamp;
    // Not part of the record: the inference attempt of the round that streamed
    // this text (0 for text that did not come from the model's stream).
    std::uint32_t attempt = 0;
};
struct ToolCall {
    Pid pid; OptText session_id; OptText user_id;
    ToolCallRequest request;
    platform::UtcTime timestamp;
};
struct ToolResult {
    Pid pid; OptText session_id; OptText user_id;
    std::string name;
    std::string content;
    bool success = false;
    OptText warning;
    std::optional<Json> visual;
    platform::UtcTime timestamp;
};
struct ToolProgress {
    Pid pid; OptText session_id; OptText user_id;
    std::string name;
    std::string message;
    platform::UtcTime timestamp;
};
struct TurnEnd {
    Pid pid; OptText session_id; OptText user_id;
    TurnStats stats;
    platform::UtcTime timestamp;
    // Not part of the record: the attempt whose answer ended the round.
    std::uint32_t attempt = 0;
    // Why the round ended before its answer did: "cancelled" (stopped from
    // outside, e.g. its client went away) or "interrupted" (the server
    // stopped); absent for a round that ran to its end.
    OptText reason = std::nullopt;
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
    std::optional<std::uint32_t> max_total;
    platform::UtcTime timestamp;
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
    std::optional<TemplateVars> template_vars;
    platform::UtcTime timestamp;
};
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

class KernelEvent {
public:
    using Kind = std::variant<events::TurnStart, events::Token, events::ToolCall, events::ToolResult,
                              events::ToolProgress, events::TurnEnd, events::StateChange, events::Error,
                              events::Spawned, events::Terminated, events::BudgetConsumed,
                              events::BudgetExhausted, events::Cost, events::RateLimited,
                              events::ScheduleBlocked, events::SessionCreated, events::SessionResumed,
                              events::SessionClosed, events::SessionExpired, events::WorkflowStepStarted,
                              events::WorkflowStepFinished>;

    template <class T>
        requires std::is_constructible_v<Kind, T&&>
    KernelEvent(T&& kind) : kind_(std::forward<T>(kind)) {}

    const Kind& kind() const { return kind_; }
    Kind& kind() { return kind_; }
    template <class T>
    const T* as() const { return std::get_if<T>(&kind_); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(kind_); }

    const Pid& pid() const;
    platform::UtcTime timestamp() const;
    // The tag: "turn_start", "token", ...
    std::string_view event_type() const;
    // The session identifier the event carries, when it has one.
    std::optional<std::string> session_id() const;

    // The JSON object of this event (member order as written to logs).
    Json to_json() const;
    // One compact line of JSON.
    std::string to_json_line() const;

private:
    Kind kind_;
};

}  // namespace corvane
