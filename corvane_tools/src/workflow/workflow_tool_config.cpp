/*
 * Lists the fields of WorkflowToolConfig for the config reader and gives the parse function that
 * parse_config and the tool's kind share.
 */
#include "corvane_tools/workflow/workflow_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::WorkflowToolConfig> {
    using T = tools::WorkflowToolConfig;
    static constexpr std::string_view name = "WorkflowToolConfig";
    // Only name is marked required; a missing workflow is reported when the tool runs.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description),
        CORVANE_FIELD(workflow),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::WorkflowToolConfig)

namespace corvane::tools {

// Adds no checks of its own; parse_config rejects a blank name afterwards.
Result<WorkflowToolConfig, config::ConfigError> read_workflow_tool_config(std::string_view text,
                                                                          std::string_view file) {
    return read_tool_yaml<WorkflowToolConfig>(text, file);
}

}  // namespace corvane::tools
