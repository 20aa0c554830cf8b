// A step list: list order, `next` jumps and condition jumps under one limit.
#include "brenlow/workflow/engine.hpp"
#include "brenlow/workflow/events.hpp"
#include "brenlow/workflow/values.hpp"
#include "corvane/util/time_format.hpp"

namespace brenlow::workflow {

using corvane::Err;
using corvane::Json;

namespace {

// Bounds loops built from jumps, counted per run_steps call. Jump 10000 still goes through and
// jump 10001 fails. Moving on to the following step is not counted.
constexpr std::uint64_t kJumpLimit = 10000;

// Searches only the given list, so a jump cannot leave it. When ids repeat, the first match wins.
std::optional<std::size_t> find_step(const std::vector<WorkflowStep>& steps, const std::string& id) {
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i].id() == id) return i;
    return std::nullopt;
}

// The reference points into the step or, for a condition, to the static empty value, so it stays
// valid while the step does.
const std::optional<std::string>& next_of(const WorkflowStep& step) {
    static const std::optional<std::string> none;
    if (const auto* a = std::get_if<AgentStep>(&step.value)) return a->next;
    if (const auto* t = std::get_if<ToolStep>(&step.value)) return t->next;
    if (const auto* f = std::get_if<ForEachStep>(&step.value)) return f->next;
    return none;
}

}  // namespace

// Moves a cursor through the list until it passes the end. A condition is evaluated here, and
// other steps go to execute_step. A step reached again through a jump runs again and adds another
// record. The first error ends the walk; records already in statuses stay there.
boost::asio::awaitable<WorkflowEngine::StepOutcome> WorkflowEngine::run_steps(
    const std::vector<Step>& steps, Json& context, std::vector<WorkflowStepStatus>& statuses, RunScope& scope,
    const RunIdentity& run, const std::optional<std::string>& parent_step_id) {
    const auto kernel = kernel_.lock();
    if (!kernel) co_return Err{std::string("the kernel has shut down")};
    std::size_t cursor = 0;
    std::uint64_t jumps = 0;
    while (cursor < steps.size()) {
        const Step& step = steps[cursor];
        if (const auto* condition = std::get_if<Step::Condition>(&step.value)) {
            co_await emit_step_started(*kernel, run, step, parent_step_id, 0);
            auto holds = eval_condition(condition->when, context);
            if (!holds) {
                co_await emit_step_finished(*kernel, run, step, "error", parent_step_id, holds.error(),
                                            std::nullopt, 0);
                co_return Err{std::move(holds.error())};
            }
            co_await emit_step_finished(*kernel, run, step, "success", parent_step_id, std::nullopt, std::nullopt, 0);
            const std::string at = corvane::util::format_rfc3339_offset(corvane::platform::utc_now());
            // The condition's true or false is recorded as its output, with one time for both
            // start and finish.
            statuses.push_back(WorkflowStepStatus{step.id(), "success", Json(*holds), std::nullopt, 0, at, at});
            // A branch without a target is no error: the walk goes on with the following step.
            const std::optional<std::string>& target = *holds ? condition->then : condition->else_;
            if (!target) {
                ++cursor;
                continue;
            }
            if (++jumps > kJumpLimit) co_return Err{std::string("condition loop exceeded")};
            auto found = find_step(steps, *target);
            if (!found) co_return Err{"condition target '" + *target + "' not found"};
            cursor = *found;
            continue;
        }

        auto done = co_await execute_step(step, context, statuses, scope, run, parent_step_id);
        // A failed step ends the list at once, before its next jump is looked at.
        if (!done) co_return done;
        const std::optional<std::string>& next = next_of(step);
        if (!next) {
            ++cursor;
            continue;
        }
        if (++jumps > kJumpLimit) co_return Err{std::string("jump loop exceeded")};
        auto found = find_step(steps, *next);
        if (!found) co_return Err{"next step '" + *next + "' not found"};
        // The target may lie before the current step or be that step itself; the jump count is
        // what ends such a loop.
        cursor = *found;
    }
    co_return StepOutcome{};
}

}  // namespace brenlow::workflow
