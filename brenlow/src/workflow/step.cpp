// One agent, tool or for_each step of a run: attempts, the output written
// into the context, one record and the step's events.
#include <algorithm>
#include <chrono>

#include "brenlow/workflow/agent_step.hpp"
#include "brenlow/workflow/engine.hpp"
#include "brenlow/workflow/events.hpp"
#include "brenlow/workflow/jinja.hpp"
#include "brenlow/workflow/values.hpp"
#include "corvane/kernel/process_control.hpp"
#include "corvane/platform/timer.hpp"
#include "workflow/now_text.hpp"

namespace brenlow::workflow {

using corvane::Err;
using corvane::Json;

namespace {

// What a successful attempt yields. session_id stays empty for a tool; for an agent it is passed
// on to the step's finished event.
struct AttemptOutput {
    Json output;
    std::optional<std::string> session_id;
};
using Attempt = corvane::Result<AttemptOutput, std::string>;

// Fails in three ways: the arguments do not render, the call itself returns an error, or the tool
// answers without success. All three come back as error text, so execute_step handles them alike.
boost::asio::awaitable<Attempt> tool_attempt(const corvane::KernelParts& kernel, const ToolStep& step, const Json& context) {
    auto args = render_value(step.args, context);
    if (!args) co_return Err{std::move(args.error())};
    auto result = co_await kernel.control->execute_tool(step.tool, std::move(*args));
    if (!result) co_return Err{std::move(result.error())};
    if (!result->success) co_return Err{"tool '" + step.tool + "' failed: " + result->content};
    // Structured data takes precedence; without it the tool's text becomes a JSON string.
    if (result->data) co_return AttemptOutput{std::move(*result->data), std::nullopt};
    co_return AttemptOutput{Json(std::move(result->content)), std::nullopt};
}

boost::asio::awaitable<Attempt> agent_attempt(const corvane::KernelParts& kernel, const AgentStep& step,
                                              const Json& context, RunScope& scope, const RunIdentity& run) {
    auto prompt = render(step.prompt, context);
    if (!prompt) co_return Err{std::move(prompt.error())};
    auto turn = co_await drive_agent_turn(kernel, step, *prompt, scope, run);
    if (!turn) co_return Err{std::move(turn.error())};
    // A step with an output schema accepts only structured output. A plain answer then counts as a
    // failed attempt, which the step's retry setting may repeat.
    if (step.output_schema) {
        if (!turn->structured)
            co_return Err{std::string("agent did not produce structured output (no job_done call)")};
        co_return AttemptOutput{std::move(*turn->structured), std::move(turn->session_id)};
    }
    co_return AttemptOutput{Json(std::move(turn->answer)), std::move(turn->session_id)};
}

// Whole seconds of a back-off, held where a steady-clock duration still holds them.
corvane::platform::MonoDuration backoff_duration(std::uint64_t secs) {
    // 3,153,600,000 seconds. Counted in nanoseconds that is about 3.15e18, below the signed 64-bit
    // limit of about 9.22e18. The cap also makes the cast to a signed type lossless.
    constexpr std::uint64_t kLongest = 100ULL * 365 * 24 * 3600;
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(secs, kLongest)));
}

}  // namespace

// Tries the step until an attempt succeeds or the limit is reached, then leaves one record in
// statuses and emits one finished event, however many attempts it took. A for_each step is handed
// over whole to run_for_each, without this scope.
boost::asio::awaitable<WorkflowEngine::StepOutcome> WorkflowEngine::execute_step(
    const Step& step, Json& context, std::vector<WorkflowStepStatus>& statuses, RunScope& scope,
    const RunIdentity& run, const std::optional<std::string>& parent_step_id) {
    if (std::holds_alternative<Step::ForEach>(step.value))
        co_return co_await run_for_each(step, context, statuses, run, parent_step_id);
    const auto* agent = std::get_if<Step::Agent>(&step.value);
    const auto* tool = std::get_if<Step::Tool>(&step.value);
    if (!agent && !tool) co_return Err{"step '" + step.id() + "' is a condition"};  // the step list evaluates those

    const auto kernel = kernel_.lock();
    if (!kernel) co_return Err{std::string("the kernel has shut down")};
    const std::optional<std::string> output_key = agent ? agent->output_key : tool->output_key;
    // The first try plus retry->max more: a max of 2 allows attempts 0, 1 and 2. Widening before
    // the addition keeps a narrower max at its top value from wrapping to 0. Tools, and agents
    // without a retry setting, get one attempt.
    const std::uint64_t limit = agent && agent->retry ? std::uint64_t{agent->retry->max} + 1 : 1;
    const std::uint64_t backoff = agent && agent->retry ? agent->retry->backoff_secs : 0;
    const std::string started_at = now_text();
    std::optional<std::string> last_error;
    std::optional<AttemptOutput> done;
    std::uint64_t next = 0;
    std::uint64_t current = 0;
    while (next < limit) {
        current = next++;
        // Emitted per attempt with its zero-based number, so a retried step has several started
        // events but a single finished one.
        co_await emit_step_started(*kernel, run, step, parent_step_id, static_cast<std::uint32_t>(current));
        Attempt attempt = Err{std::string()};
        if (agent)
            attempt = co_await agent_attempt(*kernel, *agent, context, scope, run);
        else
            attempt = co_await tool_attempt(*kernel, *tool, context);
        if (attempt) {
            done = std::move(*attempt);
            break;
        }
        // Overwrites the error of the attempt before; only the last one reaches the record, the
        // event and the caller.
        last_error = std::move(attempt.error());
        // Waits only between attempts, not after the last one, and for the same time on each
        // occasion.
        if (current + 1 < limit) co_await corvane::platform::sleep_for(backoff_duration(backoff));
    }

    if (done) {
        // The index of the winning attempt equals the retries used: success on the third try gives
        // 2.
        const auto retries = static_cast<std::uint32_t>(current);
        // Passes a copy, because the output itself is moved into the record next. Later steps read
        // it from the context under this key.
        if (output_key) set_context_key(context, *output_key, done->output);
        // started_at was taken before the first attempt, so the recorded span includes failed
        // attempts and the waits between them.
        statuses.push_back(WorkflowStepStatus{step.id(), "success", std::move(done->output), std::nullopt, retries,
                                              started_at, now_text()});
        co_await emit_step_finished(*kernel, run, step, "success", parent_step_id, std::nullopt,
                                    std::move(done->session_id), retries);
        co_return StepOutcome{};
    }
    // Every attempt was used up here, so the retries are the limit less the first try.
    const auto retries = static_cast<std::uint32_t>(limit - 1);
    statuses.push_back(
        WorkflowStepStatus{step.id(), "error", std::nullopt, last_error, retries, started_at, now_text()});
    co_await emit_step_finished(*kernel, run, step, "error", parent_step_id, last_error, std::nullopt, retries);
    co_return Err{last_error.value_or(std::string())};
}

}  // namespace brenlow::workflow
