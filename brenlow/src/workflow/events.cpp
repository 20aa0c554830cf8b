/*
 * Reports the start and the end of a workflow step as kernel events. Both functions fill an event
 * from the run's identity and the step, stamp it with the current time and await its emission. The
 * two events carry the same run, step and parent ids, by which a listener can match them.
 */
#include "brenlow/workflow/events.hpp"

#include "corvane/kernel/process_control.hpp"

namespace brenlow::workflow {

// parent_step_id is set for steps nested in another one; the steps inside a for_each carry its id.
boost::asio::awaitable<void> emit_step_started(const corvane::KernelParts& kernel, const RunIdentity& run,
                                               const WorkflowStep& step,
                                               const std::optional<std::string>& parent_step_id,
                                               std::uint32_t attempt) {
    corvane::events::WorkflowStepStarted ev{run.pid,   run.run_id, step.id(), parent_step_id, std::string(step.tag()),
                                            attempt,   corvane::platform::utc_now()};
    co_await kernel.control->emit_event(corvane::KernelEvent(std::move(ev)));
}

// The status is plain text: run_for_each passes "success" without an error, or "error" together
// with its text.
boost::asio::awaitable<void> emit_step_finished(const corvane::KernelParts& kernel, const RunIdentity& run,
                                                const WorkflowStep& step, std::string status,
                                                const std::optional<std::string>& parent_step_id,
                                                std::optional<std::string> error,
                                                std::optional<std::string> session_id, std::uint32_t retries) {
    // The values are matched by position, and retries comes before the session id here, the
    // reverse of the parameter order.
    corvane::events::WorkflowStepFinished ev{run.pid,
                                             run.run_id,
                                             step.id(),
                                             parent_step_id,
                                             std::string(step.tag()),
                                             std::move(status),
                                             std::move(error),
                                             retries,
                                             std::move(session_id),
                                             corvane::platform::utc_now()};
    co_await kernel.control->emit_event(corvane::KernelEvent(std::move(ev)));
}

}  // namespace brenlow::workflow
