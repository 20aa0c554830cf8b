#pragma once
// The workflow tool's file (kind "workflow_tool"): starts one of the server's
// workflows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

struct WorkflowToolConfig {
    std::string kind = "workflow_tool";
    std::string name;
    std::string description;
    std::optional<std::string> workflow;  // run when a call names none
    Json parameters;  // a JSON object is the argument schema; anything else: the built-in one
    std::optional<Json> ui;

    friend bool operator==(const WorkflowToolConfig&, const WorkflowToolConfig&) = default;
};

Result<WorkflowToolConfig, config::ConfigError> read_workflow_tool_config(std::string_view text,
                                                                          std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::WorkflowToolConfig);
}  // namespace corvane::config
