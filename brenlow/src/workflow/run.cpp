/*
 * Turns runs and their steps into JSON. run_to_json gives the whole run as one object, while
 * steps_text gives only the step list as text, the form the store writes to its steps column. Both
 * go through step_to_json, so a step looks the same in either.
 */
#include "brenlow/workflow/run.hpp"

namespace brenlow::workflow {

corvane::Json step_to_json(const WorkflowStepStatus& step) {
    corvane::Json out = corvane::Json::object();
    out["id"] = step.id;
    out["status"] = step.status;
    // Absent output becomes an explicit null, so a failed step's object has the same seven keys as
    // a successful one's.
    out["output"] = step.output ? *step.output : corvane::Json(nullptr);
    out["error"] = corvane::json_or_null(step.error);
    out["retries"] = step.retries;
    out["started_at"] = step.started_at;
    out["finished_at"] = corvane::json_or_null(step.finished_at);
    return out;
}

corvane::Json run_to_json(const WorkflowRun& run) {
    corvane::Json steps = corvane::Json::array();
    for (const auto& s : run.steps) steps.push_back(step_to_json(s));
    corvane::Json out = corvane::Json::object();
    out["id"] = run.id;
    out["name"] = run.name;
    out["trigger"] = run.trigger;
    out["status"] = run.status;
    out["started_at"] = run.started_at;
    out["finished_at"] = corvane::json_or_null(run.finished_at);
    out["error"] = corvane::json_or_null(run.error);
    out["steps"] = std::move(steps);
    return out;
}

std::string steps_text(const std::vector<WorkflowStepStatus>& steps) {
    corvane::Json list = corvane::Json::array();
    for (const auto& s : steps) list.push_back(step_to_json(s));
    return corvane::to_json_text(list);
}

}  // namespace brenlow::workflow
