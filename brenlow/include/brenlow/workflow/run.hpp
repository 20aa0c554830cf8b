#pragma once
// One run of one workflow as the engine records it and the run history and
// the administration API show it.
#include <optional>
#include <string>
#include <vector>

#include "corvane/config/workflow_step_status.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::workflow {

using corvane::config::WorkflowStepStatus;

struct WorkflowRun {
    std::string id;
    std::string name;
    std::string trigger;  // "api", "webhook", "sink", "tool" or any text a caller gives
    std::string status;   // "running", then "success" or "error"
    std::string started_at;
    std::optional<std::string> finished_at;
    std::optional<std::string> error;
    std::vector<WorkflowStepStatus> steps;

    friend bool operator==(const WorkflowRun&, const WorkflowRun&) = default;
};

// The object form: every key in declared order, absent values as null.
corvane::Json step_to_json(const WorkflowStepStatus& step);
corvane::Json run_to_json(const WorkflowRun& run);
// The step list as the store keeps it: compact JSON text of the step objects.
std::string steps_text(const std::vector<WorkflowStepStatus>& steps);

}  // namespace brenlow::workflow
