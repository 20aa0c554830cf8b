#pragma once
// The sub-agent tool's file (kind "subagent_tool"): a task handed to a child
// agent started from a template or from instructions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

// Token limits of the sub-agent.
struct SubagentBudgetConfig {
    std::uint32_t max_per_turn = 0;
    std::uint32_t max_per_minute = 0;
    std::optional<std::uint32_t> max_total;

    friend bool operator==(const SubagentBudgetConfig&, const SubagentBudgetConfig&) = default;
};

struct SubagentToolConfig {
    std::string kind = "subagent_tool";
    std::string name;
    std::string description;
    Json parameters;  // a JSON object is the argument schema; anything else: the built-in one
    std::optional<std::string> template_name;
    std::optional<std::string> instructions;
    std::vector<std::string> tools;  // tool names handed to each run
    std::optional<Json> output_schema;
    std::optional<SubagentBudgetConfig> budget;
    std::optional<Json> ui;

    friend bool operator==(const SubagentToolConfig&, const SubagentToolConfig&) = default;
};

Result<SubagentToolConfig, config::ConfigError> read_subagent_tool_config(std::string_view text,
                                                                          std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::SubagentBudgetConfig);
CORVANE_CONFIG_RECORD(tools::SubagentToolConfig);
}  // namespace corvane::config
