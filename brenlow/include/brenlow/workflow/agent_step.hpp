#pragma once
// One attempt of an agent step: which process answers, one turn under the
// step's time limit, and what the model answered.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "brenlow/workflow/definition.hpp"
#include "brenlow/workflow/scope.hpp"
#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/budget.hpp"

namespace brenlow::workflow {

// The budget of a bare step process: the step's, or 4000 per turn, 50000 a
// minute (833 a second) and 200000 in total.
corvane::Budget step_process_budget(const std::optional<StepBudget>& budget);

struct AgentTurn {
    std::string answer;
    std::optional<corvane::Json> structured;  // the arguments of a job_done call
    std::optional<std::string> session_id;    // the step's template session
};

struct ObtainedProcess {
    corvane::Pid pid;
    std::optional<std::string> session_id;
};

// A new process for the step: a session of its template (under `session_id`,
// or "wf:<step>:<uuid>"), linked under the run's process; else a bare process
// from its instructions, a child of the run's process.
boost::asio::awaitable<corvane::Result<ObtainedProcess, std::string>> run_agent_step(
    const corvane::KernelParts& kernel, std::optional<std::string> session_id, const AgentStep& step,
    const corvane::Pid& run_pid);

// Sends the rendered prompt to the step's process (shared through the scope
// when the step names a session), runs one turn and releases what is not shared.
boost::asio::awaitable<corvane::Result<AgentTurn, std::string>> drive_agent_turn(
    const corvane::KernelParts& kernel, const AgentStep& step, const std::string& prompt,
    RunScope& scope, const RunIdentity& run);

}  // namespace brenlow::workflow
