/*
 * Parses a JSON text into a list of step statuses; errors come back in the Result.
 */
#include "brenlow/workflow/workflow_step_status.hpp"

#include "corvane/config/readers.hpp"

namespace corvane::config {

Result<std::vector<WorkflowStepStatus>, ConfigError> WorkflowStepStatus::read_list(std::string_view json_text) {
    return read_json_text<std::vector<WorkflowStepStatus>>(json_text);
}

}  // namespace corvane::config
