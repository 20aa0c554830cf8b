/*
 * Turns a sub-agent tool's YAML text into a SubagentToolConfig, with one field table for the tool
 * and one for the budget record. Both tables are declared ahead of the macros and the reader, and
 * the shared YAML reader does the parsing.
 */
#include "corvane_tools/subagent/subagent_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::SubagentBudgetConfig> {
    using T = tools::SubagentBudgetConfig;
    static constexpr std::string_view name = "SubagentBudgetConfig";
    // A budget must give max_per_turn and max_per_minute, while max_total may be left out.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(max_per_turn, kRequired),
        CORVANE_FIELD(max_per_minute, kRequired),
        CORVANE_FIELD(max_total),
    };
};

template <>
struct Describe<tools::SubagentToolConfig> {
    using T = tools::SubagentToolConfig;
    static constexpr std::string_view name = "SubagentToolConfig";
    // Neither `template` nor `instructions` is marked as required, because one of them is enough;
    // the tool's parse_config keeps that rule. `template` is spelled as a string since a C++
    // keyword cannot name a member.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description),
        CORVANE_FIELD(parameters),
        field("template", &T::template_name),
        CORVANE_FIELD(instructions),
        CORVANE_FIELD(tools),
        CORVANE_FIELD(output_schema),
        CORVANE_FIELD(budget),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::SubagentBudgetConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::SubagentToolConfig)

namespace corvane::tools {

Result<SubagentToolConfig, config::ConfigError> read_subagent_tool_config(std::string_view text,
                                                                          std::string_view file) {
    return read_tool_yaml<SubagentToolConfig>(text, file);
}

}  // namespace corvane::tools
