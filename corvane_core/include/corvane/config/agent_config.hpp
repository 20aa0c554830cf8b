/*
 * Plain value types without behaviour: a template can carry its own limits in `budget`, name a
 * group as text in `budget_group`, or both, and nothing in the types ties that text to an existing
 * BudgetGroupConfig.
 */
#pragma once
// Agent templates and budget settings as read from configuration.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/json.hpp"

namespace corvane {

struct BudgetConfig {
    std::uint32_t refill_per_sec = 0;
    std::uint32_t max_bucket = 0;
    // Absent and 0 are different values here, so test for presence before reading the number.
    std::optional<std::uint32_t> max_total;
};

struct BudgetGroupConfig {
    std::string name;
    std::uint32_t refill_per_sec = 0;
    std::uint32_t max_bucket = 0;
    std::optional<std::uint32_t> max_total;
    std::optional<BudgetConfig> per_user;
    std::optional<BudgetConfig> per_session;
};

// One agent template.
struct AgentConfig {
    std::string name;
    std::string instructions;
    std::vector<std::string> tools;
    std::vector<std::string> hooks;
    std::optional<std::string> welcome;
    std::optional<BudgetConfig> budget;
    std::optional<std::string> budget_group;
    std::optional<std::string> model;
    std::optional<Json> output_schema;
    std::uint32_t max_context_tokens = 32000;
    bool inherit_budget = false;
};

}  // namespace corvane
