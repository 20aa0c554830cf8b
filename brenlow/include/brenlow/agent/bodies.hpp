#pragma once
// The body of the agent page's answer: everything it shows of one template.
//
// Written compactly with its keys in declared order
// (corvane/api/body_forms.hpp); an absent optional is written as null with
// its key kept (only `reload_problem` is left out when absent); other lists
// are always written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane/api/body_forms.hpp"
#include "corvane/config/config_problem.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::agent {

// One process of an agent template's detail.
struct AgentProcessRow {
    std::string pid;  // full form
    std::string name;
    std::string state;
    std::uint32_t spent_total = 0;
    std::uint32_t max_per_turn = 0;
    std::optional<std::uint32_t> max_total;
    std::uint64_t monetary_micros = 0;
    std::uint64_t tool_call_count = 0;
    std::uint64_t tools = 0;  // a count
    std::uint32_t context_tokens = 0;
    std::optional<std::string> parent;  // short form
    std::uint64_t children = 0;         // a count
};

// The shared budget group of a template.
struct BudgetGroupRow {
    std::string label;
    std::uint32_t spent_total = 0;
    std::optional<std::uint32_t> max_total;
    double bucket_tokens = 0.0;
    std::uint32_t bucket_capacity = 0;
    std::uint32_t refill_per_sec = 0;
    bool exhausted = false;
    std::uint64_t processes = 0;  // rows of the detail's `processes`
};

struct ToolRow {
    std::string name;
    std::string description;
    corvane::Json parameters;
};

struct BenchScenarioRow {
    std::string file;
    std::string name;
    std::uint64_t turns = 0;
};

struct FeedbackCounts {
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
};

// Everything the agent page shows of one template.
struct AgentDetail {
    std::string name;
    std::string config_dir;
    corvane::Json config;  // the template in its served form
    std::vector<AgentProcessRow> processes;
    corvane::SessionTotals stats;  // over the recorded sessions of the template
    std::vector<corvane::UsageBucket> series;
    std::int64_t series_bucket_secs = 300;
    std::optional<BudgetGroupRow> budget_group;
    std::vector<ToolRow> tools;
    std::vector<std::string> hooks;
    std::vector<BenchScenarioRow> bench;
    FeedbackCounts feedback;
    // Why the agent's file (else one of its tool or hook files) did not read
    // at the last load, while the agent runs on what it gave before; left
    // out when its files read.
    std::optional<corvane::config::ConfigProblem> reload_problem;
};

}  // namespace brenlow::agent

namespace corvane::config {

template <>
struct Describe<brenlow::agent::AgentProcessRow> {
    using T = brenlow::agent::AgentProcessRow;
    static constexpr std::string_view name = "AgentProcessRow";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(pid), CORVANE_FIELD(name), CORVANE_FIELD(state), CORVANE_FIELD(spent_total),
        CORVANE_FIELD(max_per_turn), CORVANE_FIELD(max_total), CORVANE_FIELD(monetary_micros),
        CORVANE_FIELD(tool_call_count), CORVANE_FIELD(tools), CORVANE_FIELD(context_tokens), CORVANE_FIELD(parent),
        CORVANE_FIELD(children),
    };
};

template <>
struct Describe<brenlow::agent::BudgetGroupRow> {
    using T = brenlow::agent::BudgetGroupRow;
    static constexpr std::string_view name = "BudgetGroupRow";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(label), CORVANE_FIELD(spent_total), CORVANE_FIELD(max_total), CORVANE_FIELD(bucket_tokens),
        CORVANE_FIELD(bucket_capacity), CORVANE_FIELD(refill_per_sec), CORVANE_FIELD(exhausted),
        CORVANE_FIELD(processes),
    };
};

template <>
struct Describe<brenlow::agent::ToolRow> {
    using T = brenlow::agent::ToolRow;
    static constexpr std::string_view name = "ToolRow";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name), CORVANE_FIELD(description), CORVANE_FIELD(parameters),
    };
};

template <>
struct Describe<brenlow::agent::BenchScenarioRow> {
    using T = brenlow::agent::BenchScenarioRow;
    static constexpr std::string_view name = "BenchScenarioRow";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(file), CORVANE_FIELD(name), CORVANE_FIELD(turns),
    };
};

template <>
struct Describe<brenlow::agent::FeedbackCounts> {
    using T = brenlow::agent::FeedbackCounts;
    static constexpr std::string_view name = "FeedbackCounts";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(likes), CORVANE_FIELD(dislikes),
    };
};

template <>
struct Describe<brenlow::agent::AgentDetail> {
    using T = brenlow::agent::AgentDetail;
    static constexpr std::string_view name = "AgentDetail";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name), CORVANE_FIELD(config_dir), CORVANE_FIELD(config), CORVANE_FIELD(processes),
        CORVANE_FIELD(stats), CORVANE_FIELD(series), CORVANE_FIELD(series_bucket_secs), CORVANE_FIELD(budget_group),
        CORVANE_FIELD(tools), CORVANE_FIELD(hooks), CORVANE_FIELD(bench), CORVANE_FIELD(feedback),
        CORVANE_FIELD(reload_problem, kOmitEmpty),
    };
};

}  // namespace corvane::config
