#pragma once
// A workflow definition: one `.yaml` file of the configuration's
// `workflows` folder, read once and never changed afterwards.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brenlow/workflow/workflow_triggers.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/tagged.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::workflow {

// Repetition of an agent step after a failed attempt: at most max + 1
// attempts, backoff_secs apart. Also readable as [max, backoff_secs].
struct RetryConfig {
    std::uint32_t max = 1;
    std::uint64_t backoff_secs = 3;
    friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
};

// The token budget of an agent step's own process. Also readable as
// [max_per_turn, max_per_minute] or with max_total third.
struct StepBudget {
    std::uint32_t max_per_turn = 0;
    std::uint32_t max_per_minute = 0;
    std::optional<std::uint32_t> max_total;
    friend bool operator==(const StepBudget&, const StepBudget&) = default;
};

struct WorkflowStep;

struct AgentStep {
    std::string id;
    std::optional<std::string> template_;  // key `template`
    std::optional<std::string> instructions;
    std::vector<std::string> tools;
    std::string prompt;
    std::optional<std::string> output_key;
    std::optional<corvane::Json> output_schema;  // null reads as absent
    std::optional<std::string> session;
    std::optional<RetryConfig> retry;
    std::optional<std::uint64_t> timeout_secs;
    std::optional<StepBudget> budget;
    std::optional<std::string> next;
    friend bool operator==(const AgentStep&, const AgentStep&) = default;
};

struct ToolStep {
    std::string id;
    std::string tool;
    corvane::Json args;  // null when missing
    std::optional<std::string> output_key;
    std::optional<std::string> next;
    friend bool operator==(const ToolStep&, const ToolStep&) = default;
};

struct ConditionStep {
    std::string id;
    std::string when;
    std::optional<std::string> then;
    std::optional<std::string> else_;  // key `else`
    friend bool operator==(const ConditionStep&, const ConditionStep&) = default;
};

struct ForEachStep {
    std::string id;
    std::string over;
    std::string item = "item";
    std::uint64_t concurrency = 1;  // 0 behaves as 1
    std::optional<std::uint64_t> max_items;
    std::vector<WorkflowStep> steps;
    corvane::Json collect;  // null when missing
    std::optional<std::string> next;
    bool operator==(const ForEachStep&) const;
};

// A step, chosen by its `type`, which may stand anywhere in the step's map.
struct WorkflowStep {
    using Agent = AgentStep;
    using Tool = ToolStep;
    using Condition = ConditionStep;
    using ForEach = ForEachStep;
    using Variant = std::variant<Agent, Tool, Condition, ForEach>;
    static constexpr std::array<std::string_view, 4> kTags{"agent", "tool", "condition", "for_each"};

    Variant value;

    std::string_view tag() const { return kTags[value.index()]; }
    const std::string& id() const;

    friend bool operator==(const WorkflowStep&, const WorkflowStep&) = default;
};

struct WorkflowSpec {
    std::string name;
    std::string description;
    std::vector<WorkflowStep> steps;
    corvane::config::WorkflowTriggers triggers;
    std::vector<std::string> templates;
    friend bool operator==(const WorkflowSpec&, const WorkflowSpec&) = default;
};

// The text of one workflow file: exactly one YAML document. The error is the
// reader's text with the key path, line and column of the fault.
corvane::Result<WorkflowSpec, std::string> read_workflow_spec(std::string_view text);

}  // namespace brenlow::workflow

namespace corvane::config {

template <>
struct Describe<brenlow::workflow::RetryConfig> {
    using T = brenlow::workflow::RetryConfig;
    static constexpr std::string_view name = "RetryConfig";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(max),
        CORVANE_FIELD(backoff_secs),
    };
};

template <>
struct Describe<brenlow::workflow::StepBudget> {
    using T = brenlow::workflow::StepBudget;
    static constexpr std::string_view name = "StepBudget";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(max_per_turn, kRequired),
        CORVANE_FIELD(max_per_minute, kRequired),
        CORVANE_FIELD(max_total),
    };
};

template <>
struct Describe<brenlow::workflow::WorkflowStep> {
    static constexpr std::string_view name = "WorkflowStep";
    static constexpr bool tagged = true;
};

template <>
struct Describe<brenlow::workflow::AgentStep> {
    using T = brenlow::workflow::AgentStep;
    static constexpr std::string_view name = "WorkflowStep::Agent";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id),
        field("template", &T::template_),
        CORVANE_FIELD(instructions),
        CORVANE_FIELD(tools),
        CORVANE_FIELD(prompt, kRequired),
        CORVANE_FIELD(output_key),
        CORVANE_FIELD(output_schema),
        CORVANE_FIELD(session),
        CORVANE_FIELD(retry),
        CORVANE_FIELD(timeout_secs),
        CORVANE_FIELD(budget),
        CORVANE_FIELD(next),
    };
};

template <>
struct Describe<brenlow::workflow::ToolStep> {
    using T = brenlow::workflow::ToolStep;
    static constexpr std::string_view name = "WorkflowStep::Tool";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id),
        CORVANE_FIELD(tool, kRequired),
        CORVANE_FIELD(args),
        CORVANE_FIELD(output_key),
        CORVANE_FIELD(next),
    };
};

template <>
struct Describe<brenlow::workflow::ConditionStep> {
    using T = brenlow::workflow::ConditionStep;
    static constexpr std::string_view name = "WorkflowStep::Condition";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id),
        CORVANE_FIELD(when, kRequired),
        CORVANE_FIELD(then),
        field("else", &T::else_),
    };
};

template <>
struct Describe<brenlow::workflow::ForEachStep> {
    using T = brenlow::workflow::ForEachStep;
    static constexpr std::string_view name = "WorkflowStep::ForEach";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id),
        CORVANE_FIELD(over, kRequired),
        CORVANE_FIELD(item),
        CORVANE_FIELD(concurrency),
        CORVANE_FIELD(max_items),
        CORVANE_FIELD(steps, kRequired),
        CORVANE_FIELD(collect),
        CORVANE_FIELD(next),
    };
};

template <>
struct Describe<brenlow::workflow::WorkflowSpec> {
    using T = brenlow::workflow::WorkflowSpec;
    static constexpr std::string_view name = "WorkflowSpec";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description),
        CORVANE_FIELD(steps, kRequired),
        CORVANE_FIELD(triggers),
        CORVANE_FIELD(templates),
    };
};

}  // namespace corvane::config
