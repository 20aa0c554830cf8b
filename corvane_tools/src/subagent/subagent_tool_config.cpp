#include "corvane_tools/subagent/subagent_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::SubagentBudgetConfig> {
    using T = tools::SubagentBudgetConfig;
    static constexpr std::string_view name = "SubagentBudgetConfig";
    static constexpr auto fields = std::tuple{
        field("max_per_turn", &T::max_per_turn, kRequired),
        field("max_per_minute", &T::max_per_minute, kRequired),
        field("max_total", &T::max_total),
    };
};

template <>
struct Describe<tools::SubagentToolConfig> {
    using T = tools::SubagentToolConfig;
    static constexpr std::string_view name = "SubagentToolConfig";
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind),
        field("name", &T::name, kRequired),
        field("description", &T::description),
        field("parameters", &T::parameters),
        field("template", &T::template_name),
        field("instructions", &T::instructions),
        field("tools", &T::tools),
        field("output_schema", &T::output_schema),
        field("budget", &T::budget),
        field("ui", &T::ui),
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
