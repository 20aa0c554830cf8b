/*
 * Models a workflow as a tree of plain values and gives the tables that map YAML keys to their
 * members. read_workflow_spec turns one text into a WorkflowSpec, whose steps are variants picked
 * by their `type`; a for-each step holds further steps, so the tree can nest. Steps refer to one
 * another by text, not by pointer. A member and its entry in the matching Describe table belong
 * together: a key is known to the table only through that entry.
 */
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

#include "corvane/config/describe.hpp"
#include "corvane/config/tagged.hpp"
#include "corvane/config/workflow_triggers.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::config {

// Repetition of an agent step after a failed attempt: at most max + 1
// attempts, backoff_secs apart. Also readable as [max, backoff_secs].
struct RetryConfig {
    // Counts repeats, not attempts: with the defaults a step that keeps failing runs twice, 3
    // seconds apart.
    std::uint32_t max = 1;
    std::uint64_t backoff_secs = 3;
    friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
};

// The token budget of an agent step's own process. Also readable as
// [max_per_turn, max_per_minute] or with max_total third.
struct StepBudget {
    // The zeros are only the state before reading; the table marks both of these keys as required,
    // while `max_total` may stay absent.
    std::uint32_t max_per_turn = 0;
    std::uint32_t max_per_minute = 0;
    std::optional<std::uint32_t> max_total;
    friend bool operator==(const StepBudget&, const StepBudget&) = default;
};

// Declared early because the types are recursive: ForEachStep holds a vector of WorkflowStep, and
// WorkflowStep holds a ForEachStep by value. A vector member may name an incomplete element type;
// a direct member could not.
struct WorkflowStep;

struct AgentStep {
    std::string id;
    // The trailing underscore is there because `template` is a C++ keyword; the Describe table
    // restores the plain key.
    std::optional<std::string> template_;  // key `template`
    std::optional<std::string> instructions;
    std::vector<std::string> tools;
    std::string prompt;
    std::optional<std::string> output_key;
    std::optional<Json> output_schema;  // null reads as absent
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
    // A plain Json rather than an optional, so a missing key and a written null look the same to
    // later code.
    Json args;  // null when missing
    std::optional<std::string> output_key;
    std::optional<std::string> next;
    friend bool operator==(const ToolStep&, const ToolStep&) = default;
};

struct ConditionStep {
    std::string id;
    std::string when;
    // Unlike the other three step types this one has no `next`; its two optional targets take that
    // place, and either can be absent on its own.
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
    // May itself contain for-each steps, so code that walks a workflow has to recurse; the types
    // set no limit on depth.
    std::vector<WorkflowStep> steps;
    Json collect;  // null when missing
    std::optional<std::string> next;
    // Only declared here: comparing `steps` needs the complete WorkflowStep, which is defined
    // further down, so the body has to come after that definition.
    bool operator==(const ForEachStep&) const;
};

// A step, chosen by its `type`, which may stand anywhere in the step's map.
struct WorkflowStep {
    using Agent = AgentStep;
    using Tool = ToolStep;
    using Condition = ConditionStep;
    using ForEach = ForEachStep;
    using Variant = std::variant<Agent, Tool, Condition, ForEach>;
    // Must keep the order of the alternatives in Variant, since the variant's index selects the
    // tag: a ConditionStep has index 2 and gives "condition". A new alternative needs its tag at
    // the same position and a larger array size.
    static constexpr std::array<std::string_view, 4> kTags{"agent", "tool", "condition", "for_each"};

    // A default-constructed step holds an empty AgentStep, the first alternative, so it already
    // reports the tag "agent".
    Variant value;

    // Requires that `value` holds an alternative; a variant left valueless by an exception has no
    // index inside the array.
    std::string_view tag() const { return kTags[value.index()]; }
    const std::string& id() const;

    // Steps of different types are unequal even when their ids match; for two for-each steps the
    // comparison goes down into the nested steps.
    friend bool operator==(const WorkflowStep&, const WorkflowStep&) = default;
};

struct WorkflowSpec {
    std::string name;
    std::string description;
    std::vector<WorkflowStep> steps;
    WorkflowTriggers triggers;
    std::vector<std::string> templates;
    friend bool operator==(const WorkflowSpec&, const WorkflowSpec&) = default;
};

// Entry order is part of the file format, because a positional type can be read from a list: [2,
// 5] gives max = 2 and backoff_secs = 5. Swapping the entries would silently swap the meaning of
// such lists.
template <>
struct Describe<RetryConfig> {
    static constexpr std::string_view name = "RetryConfig";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        field("max", &RetryConfig::max),
        field("backoff_secs", &RetryConfig::backoff_secs),
    };
};

// The optional entry has to stay last so that the shorter list works: [1000, 5000] leaves
// `max_total` absent, and [1000, 5000, 20000] sets it to 20000.
template <>
struct Describe<StepBudget> {
    static constexpr std::string_view name = "StepBudget";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        field("max_per_turn", &StepBudget::max_per_turn, kRequired),
        field("max_per_minute", &StepBudget::max_per_minute, kRequired),
        field("max_total", &StepBudget::max_total),
    };
};

// Has no field table of its own; the keys of a step come from the table of the alternative its tag
// selects.
template <>
struct Describe<WorkflowStep> {
    static constexpr std::string_view name = "WorkflowStep";
    static constexpr bool tagged = true;
};

template <>
struct Describe<AgentStep> {
    static constexpr std::string_view name = "WorkflowStep::Agent";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("id", &AgentStep::id),
        field("template", &AgentStep::template_),
        field("instructions", &AgentStep::instructions),
        field("tools", &AgentStep::tools),
        field("prompt", &AgentStep::prompt, kRequired),
        field("output_key", &AgentStep::output_key),
        field("output_schema", &AgentStep::output_schema),
        field("session", &AgentStep::session),
        field("retry", &AgentStep::retry),
        field("timeout_secs", &AgentStep::timeout_secs),
        field("budget", &AgentStep::budget),
        field("next", &AgentStep::next),
    };
};

// Only `tool` is required. There is no entry for `type`, although that key stands in the same map,
// as it picks the alternative and is not stored as a member.
template <>
struct Describe<ToolStep> {
    static constexpr std::string_view name = "WorkflowStep::Tool";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("id", &ToolStep::id),
        field("tool", &ToolStep::tool, kRequired),
        field("args", &ToolStep::args),
        field("output_key", &ToolStep::output_key),
        field("next", &ToolStep::next),
    };
};

template <>
struct Describe<ConditionStep> {
    static constexpr std::string_view name = "WorkflowStep::Condition";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("id", &ConditionStep::id),
        field("when", &ConditionStep::when, kRequired),
        field("then", &ConditionStep::then),
        field("else", &ConditionStep::else_),
    };
};

// `steps` is required although it is a list, so leaving the key out differs from writing an empty
// list. `item` and `concurrency` fall back to their member defaults, "item" and 1.
template <>
struct Describe<ForEachStep> {
    static constexpr std::string_view name = "WorkflowStep::ForEach";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("id", &ForEachStep::id),
        field("over", &ForEachStep::over, kRequired),
        field("item", &ForEachStep::item),
        field("concurrency", &ForEachStep::concurrency),
        field("max_items", &ForEachStep::max_items),
        field("steps", &ForEachStep::steps, kRequired),
        field("collect", &ForEachStep::collect),
        field("next", &ForEachStep::next),
    };
};

template <>
struct Describe<WorkflowSpec> {
    static constexpr std::string_view name = "WorkflowSpec";
    static constexpr auto fields = std::tuple{
        field("name", &WorkflowSpec::name, kRequired),
        field("description", &WorkflowSpec::description),
        field("steps", &WorkflowSpec::steps, kRequired),
        field("triggers", &WorkflowSpec::triggers),
        field("templates", &WorkflowSpec::templates),
    };
};

}  // namespace corvane::config

namespace corvane::config_yaml {

// The text of one workflow file: exactly one YAML document. The error is the
// reader's text with the key path, line and column of the fault.
Result<config::WorkflowSpec, std::string> read_workflow_spec(std::string_view text);

}  // namespace corvane::config_yaml
