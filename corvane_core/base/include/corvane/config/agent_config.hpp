#pragma once
// Agent templates as read from agent files: one template, or an agents list.
// The sections of the front ends that serve a template are their areas' own
// (sections.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/config/boxed_value.hpp"
#include "corvane/config/budget_config.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/sections.hpp"
#include "corvane/util/json_fwd.hpp"

namespace corvane::config {

// One agent template.
struct AgentConfig {
    std::string name;
    std::string instructions;  // "__var__" placeholders are filled by the session layer
    std::vector<std::string> tools;
    Boxed<Json> output_schema;
    std::vector<std::string> tool_files;
    std::vector<std::string> hooks;
    std::vector<std::string> hook_files;
    std::vector<std::string> route_files;
    std::uint32_t max_context_tokens = 32000;
    std::optional<BudgetConfig> budget;
    std::optional<std::string> budget_group;
    std::optional<BudgetMessagesConfig> budget_messages;
    std::optional<std::string> model;
    bool inherit_budget = false;
    std::optional<std::string> parent;
    std::optional<std::string> welcome;
    // The sections of the front ends (`telegram`, `email`, `vk`) and of the
    // cron jobs (`cron`), registered by their areas.
    Sections sections;

    // The JSON value form (members in ascending key order once written), as
    // benchmark runs keep it. Secrets are blanked.
    Json serialize() const;
    // Compact JSON text with the keys in declared order, as the agent detail
    // of the administration API shows it. Secrets are blanked.
    std::string write_json() const;

    friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

// An agent file that lists several templates.
struct AgentsFile {
    std::vector<AgentConfig> agents;
    std::vector<BudgetGroupConfig> budget_groups;  // read and checked, not used by the template loader
    friend bool operator==(const AgentsFile&, const AgentsFile&) = default;
};

template <>
struct Describe<AgentConfig> {
    using T = AgentConfig;
    static constexpr std::string_view name = "AgentConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(instructions, kRequired),
        CORVANE_FIELD(tools),
        CORVANE_FIELD(output_schema),
        CORVANE_FIELD(tool_files),
        CORVANE_FIELD(hooks),
        CORVANE_FIELD(hook_files),
        CORVANE_FIELD(route_files),
        CORVANE_FIELD(max_context_tokens),
        CORVANE_FIELD(budget),
        CORVANE_FIELD(budget_group),
        CORVANE_FIELD(budget_messages),
        CORVANE_FIELD(model),
        CORVANE_FIELD(inherit_budget),
        CORVANE_FIELD(parent),
        CORVANE_FIELD(welcome),
    };
    static constexpr auto sections = &AgentConfig::sections;
};

template <>
struct Describe<AgentsFile> {
    using T = AgentsFile;
    static constexpr std::string_view name = "AgentsFile";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(agents),
        CORVANE_FIELD(budget_groups),
    };
};

}  // namespace corvane::config

namespace corvane {
using config::AgentConfig;
}  // namespace corvane
