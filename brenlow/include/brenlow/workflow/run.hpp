#pragma once
// One run of one workflow as the engine records it and the run history and
// the administration API show it.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brenlow/workflow/workflow_step_status.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/write.hpp"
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

}  // namespace brenlow::workflow

namespace corvane::config {

template <>
struct Describe<brenlow::workflow::WorkflowRun> {
    using T = brenlow::workflow::WorkflowRun;
    static constexpr std::string_view name = "WorkflowRun";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id), CORVANE_FIELD(name), CORVANE_FIELD(trigger), CORVANE_FIELD(status),
        CORVANE_FIELD(started_at), CORVANE_FIELD(finished_at), CORVANE_FIELD(error), CORVANE_FIELD(steps),
    };
};

}  // namespace corvane::config

namespace brenlow::workflow {

// The object form: every key in declared order, absent values as null.
inline corvane::Json step_to_json(const WorkflowStepStatus& step) { return corvane::config::to_json(step); }
inline corvane::Json run_to_json(const WorkflowRun& run) { return corvane::config::to_json(run); }
// The step list as the store keeps it: compact JSON text of the step objects.
inline std::string steps_text(const std::vector<WorkflowStepStatus>& steps) {
    return corvane::config::json_text(steps);
}

}  // namespace brenlow::workflow
