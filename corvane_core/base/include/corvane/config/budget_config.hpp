#pragma once
// Token budgets: a bucket with an optional lifetime total, shared budget
// groups, the texts that replace the built-in budget notices, and the
// budgets file with its per-template overrides.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/config/describe.hpp"

namespace corvane::config {

struct BudgetConfig {
    std::uint32_t refill_per_sec = 0;
    std::uint32_t max_bucket = 0;
    std::optional<std::uint32_t> max_total;
    friend bool operator==(const BudgetConfig&, const BudgetConfig&) = default;
};

struct BudgetGroupConfig {
    std::string name;
    std::uint32_t refill_per_sec = 0;
    std::uint32_t max_bucket = 0;
    std::optional<std::uint32_t> max_total;
    std::optional<BudgetConfig> per_user;
    std::optional<BudgetConfig> per_session;
    friend bool operator==(const BudgetGroupConfig&, const BudgetGroupConfig&) = default;
};

// Sent unchanged in place of a front-end's built-in notice; absent keeps the built-in one.
struct BudgetMessagesConfig {
    std::optional<std::string> session_exhausted;
    std::optional<std::string> user_exhausted;
    std::optional<std::string> group_exhausted;
    std::optional<std::string> rate_limited;
    friend bool operator==(const BudgetMessagesConfig&, const BudgetMessagesConfig&) = default;
};

// An entry of `agents` in budgets.yaml.
struct AgentBudgetOverride {
    std::string template_;  // key `template`
    std::optional<std::string> group;
    std::optional<BudgetConfig> budget;
    friend bool operator==(const AgentBudgetOverride&, const AgentBudgetOverride&) = default;
};

// The whole budgets.yaml.
struct BudgetsFile {
    std::vector<BudgetGroupConfig> budget_groups;
    std::vector<AgentBudgetOverride> agents;
    friend bool operator==(const BudgetsFile&, const BudgetsFile&) = default;
};

template <>
struct Describe<BudgetConfig> {
    static constexpr std::string_view name = "BudgetConfig";
    static constexpr auto fields = std::tuple{
        field("refill_per_sec", &BudgetConfig::refill_per_sec),
        field("max_bucket", &BudgetConfig::max_bucket),
        field("max_total", &BudgetConfig::max_total),
    };
};

template <>
struct Describe<BudgetGroupConfig> {
    static constexpr std::string_view name = "BudgetGroupConfig";
    static constexpr auto fields = std::tuple{
        field("name", &BudgetGroupConfig::name, kRequired),
        field("refill_per_sec", &BudgetGroupConfig::refill_per_sec),
        field("max_bucket", &BudgetGroupConfig::max_bucket),
        field("max_total", &BudgetGroupConfig::max_total),
        field("per_user", &BudgetGroupConfig::per_user),
        field("per_session", &BudgetGroupConfig::per_session),
    };
};

template <>
struct Describe<BudgetMessagesConfig> {
    static constexpr std::string_view name = "BudgetMessagesConfig";
    static constexpr auto fields = std::tuple{
        field("session_exhausted", &BudgetMessagesConfig::session_exhausted),
        field("user_exhausted", &BudgetMessagesConfig::user_exhausted),
        field("group_exhausted", &BudgetMessagesConfig::group_exhausted),
        field("rate_limited", &BudgetMessagesConfig::rate_limited),
    };
};

template <>
struct Describe<AgentBudgetOverride> {
    static constexpr std::string_view name = "AgentBudgetOverride";
    static constexpr auto fields = std::tuple{
        field("template", &AgentBudgetOverride::template_, kRequired),
        field("group", &AgentBudgetOverride::group),
        field("budget", &AgentBudgetOverride::budget),
    };
};

template <>
struct Describe<BudgetsFile> {
    static constexpr std::string_view name = "BudgetsFile";
    static constexpr auto fields = std::tuple{
        field("budget_groups", &BudgetsFile::budget_groups),
        field("agents", &BudgetsFile::agents),
    };
};

}  // namespace corvane::config

namespace corvane {
using config::BudgetConfig;
using config::BudgetGroupConfig;
}  // namespace corvane
