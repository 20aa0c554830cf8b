/*
 * Holds the budget settings as plain structs and pairs each one with a Describe specialisation
 * that lists its members as fields. The structs nest: a BudgetsFile holds groups and overrides,
 * and both can carry a BudgetConfig of their own. AgentConfig also embeds the budget and message
 * structs, and AgentsFile the group list, so a change here affects agent files too. The defaulted
 * comparisons take in a new member by themselves, but the field lists name members one by one and
 * have to be extended by hand.
 */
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
    // Absent and zero are different values here: an empty optional does not compare equal to one
    // that holds 0.
    std::optional<std::uint32_t> max_total;
    friend bool operator==(const BudgetConfig&, const BudgetConfig&) = default;
};

struct BudgetGroupConfig {
    std::string name;
    std::uint32_t refill_per_sec = 0;
    std::uint32_t max_bucket = 0;
    std::optional<std::uint32_t> max_total;
    // Both limits are whole BudgetConfig values with their own rate, bucket and total, separate
    // from the three numbers of the group itself.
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
    // The trailing underscore is needed because `template` is a C++ keyword.
    std::string template_;  // key `template`
    std::optional<std::string> group;
    std::optional<BudgetConfig> budget;
    friend bool operator==(const AgentBudgetOverride&, const AgentBudgetOverride&) = default;
};

// The whole budgets.yaml.
struct BudgetsFile {
    // Comparison depends on order: the same groups listed in another sequence make two files
    // unequal.
    std::vector<BudgetGroupConfig> budget_groups;
    std::vector<AgentBudgetOverride> agents;
    friend bool operator==(const BudgetsFile&, const BudgetsFile&) = default;
};

template <>
struct Describe<BudgetConfig> {
    using T = BudgetConfig;
    static constexpr std::string_view name = "BudgetConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(refill_per_sec),
        CORVANE_FIELD(max_bucket),
        CORVANE_FIELD(max_total),
    };
};

// Only the name is marked required; the numbers otherwise start from the zeros set in the struct.
template <>
struct Describe<BudgetGroupConfig> {
    using T = BudgetGroupConfig;
    static constexpr std::string_view name = "BudgetGroupConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(refill_per_sec),
        CORVANE_FIELD(max_bucket),
        CORVANE_FIELD(max_total),
        CORVANE_FIELD(per_user),
        CORVANE_FIELD(per_session),
    };
};

template <>
struct Describe<BudgetMessagesConfig> {
    using T = BudgetMessagesConfig;
    static constexpr std::string_view name = "BudgetMessagesConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(session_exhausted),
        CORVANE_FIELD(user_exhausted),
        CORVANE_FIELD(group_exhausted),
        CORVANE_FIELD(rate_limited),
    };
};

// The first entry spells out its key and member pointer, since here the key and the member's name
// differ.
template <>
struct Describe<AgentBudgetOverride> {
    using T = AgentBudgetOverride;
    static constexpr std::string_view name = "AgentBudgetOverride";
    static constexpr auto fields = std::tuple{
        field("template", &T::template_, kRequired),
        CORVANE_FIELD(group),
        CORVANE_FIELD(budget),
    };
};

template <>
struct Describe<BudgetsFile> {
    using T = BudgetsFile;
    static constexpr std::string_view name = "BudgetsFile";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(budget_groups),
        CORVANE_FIELD(agents),
    };
};

}  // namespace corvane::config

namespace corvane {
using config::BudgetConfig;
using config::BudgetGroupConfig;
}  // namespace corvane
