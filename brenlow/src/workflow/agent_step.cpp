/*
 * Runs one agent step of a workflow as a single turn of a process. run_agent_step obtains the
 * process, either through a session made from a template or by spawning one from inline
 * instructions. drive_agent_turn reuses or obtains such a process, sends it the prompt and turns
 * the outcome into a result or an error text. A process obtained under a session name stays in the
 * run scope for later steps; one without a name is released right after its turn.
 */
#include "brenlow/workflow/agent_step.hpp"

#include "brenlow/workflow/store.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/process_control.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/turn_runner.hpp"

namespace brenlow::workflow {

using corvane::Err;

namespace {

// Applies to processes spawned from inline instructions; the template path does not pass it on.
constexpr std::uint32_t kStepContextTokens = 32000;

// Ends what the step made for itself alone.
boost::asio::awaitable<void> release(const corvane::KernelParts& kernel, const ObtainedProcess& process) {
    // Awaited outside a condition: GCC 12 mishandles a co_await operand of ||.
    bool closed = false;
    // Closing the session comes first. The process tree is killed directly only when there is no
    // session or the close reports false.
    if (process.session_id) closed = co_await kernel.conversations->close_session(*process.session_id);
    if (!closed) (void)co_await kernel.control->kill_process_tree(process.pid);
}

}  // namespace

// The three numbers are the limits per turn, per minute and in total. A step without a budget gets
// 4000, 50000 and 200000.
corvane::Budget step_process_budget(const std::optional<StepBudget>& budget) {
    if (!budget) return corvane::Budget::make(4000, 50000, 200000);
    return corvane::Budget::make(budget->max_per_turn, budget->max_per_minute, budget->max_total);
}

// A template wins when a step has both a template and instructions. session_id matters only on the
// template path; a spawned process is returned without one.
boost::asio::awaitable<corvane::Result<ObtainedProcess, std::string>> run_agent_step(
    const corvane::KernelParts& kernel, std::optional<std::string> session_id, const AgentStep& step,
    const corvane::Pid& run_pid) {
    if (step.template_) {
        // Without a given id, a fresh UUID keeps every attempt in a session of its own.
        std::string id = session_id ? std::move(*session_id)
                                    : "wf:" + step.id + ":" + corvane::Uuid::new_v4().hyphenated();
        auto created = co_await kernel.conversations->create_session(id, *step.template_, std::nullopt, std::nullopt);
        if (!created) co_return Err{created.error().to_string()};
        const corvane::Pid pid = created->first;
        // Places the process under the run, as spec.parent does for a spawned one below.
        kernel.control->set_parent(pid, run_pid);
        co_return ObtainedProcess{pid, std::move(id)};
    }
    if (step.instructions) {
        corvane::SpawnSpec spec;
        spec.name = "wf:" + step.id;
        spec.instructions = *step.instructions;
        spec.tools = step.tools;
        spec.budget = step_process_budget(step.budget);
        spec.max_context_tokens = kStepContextTokens;
        // The step's process works on the budget set above and does not take over its parent's.
        spec.inherit_budget = false;
        spec.parent = run_pid;
        auto spawned = co_await kernel.control->spawn_process(std::move(spec));
        if (!spawned) co_return Err{spawned.error().to_string()};
        co_return ObtainedProcess{*spawned, std::nullopt};
    }
    co_return Err{std::string("agent step requires 'template' or 'instructions'")};
}

boost::asio::awaitable<corvane::Result<AgentTurn, std::string>> drive_agent_turn(
    const corvane::KernelParts& kernel, const AgentStep& step, const std::string& prompt,
    RunScope& scope, const RunIdentity& run) {
    ObtainedProcess process;
    // True when the process belongs to the run scope, in which case it must not be released here.
    bool kept = false;
    if (step.session) {
        if (auto it = scope.sessions.find(*step.session); it != scope.sessions.end()) {
            process = ObtainedProcess{it->second.pid, it->second.session_id};
            // A process from an earlier step is made ready for another turn: its session is marked
            // as used and its terminated state is cleared. One spawned from instructions has no
            // session to touch.
            if (process.session_id) kernel.sessions->touch(*process.session_id);
            kernel.control->reset_terminated(process.pid);
        } else {
            // The scope id keeps equal session names in different scopes apart: scope "s1" and
            // session "chat" give "wf:s1:chat".
            auto obtained =
                co_await run_agent_step(kernel, "wf:" + scope.scope_id + ":" + *step.session, step, run.pid);
            if (!obtained) co_return Err{std::move(obtained.error())};
            process = std::move(*obtained);
            // Stored before the prompt is sent, so a later step or attempt in this scope finds the
            // process even if this turn fails. The hold is kept next to the pid for as long as the
            // entry exists.
            scope.sessions.insert_or_assign(
                *step.session, ScopedSession{process.session_id, process.pid, kernel.processes->hold(process.pid)});
        }
        kept = true;
    } else {
        auto obtained = co_await run_agent_step(kernel, std::nullopt, step, run.pid);
        if (!obtained) co_return Err{std::move(obtained.error())};
        process = std::move(*obtained);
    }

    // Set on every turn, also when the step has no schema, because a reused process may still
    // carry that of an earlier step.
    kernel.control->set_output_schema(process.pid, step.output_schema);
    auto sent = co_await kernel.conversations->send_message(process.pid, corvane::Message::user(prompt));
    if (!sent) {
        std::string error = sent.error().to_string();
        // Nothing else would end a process that was made for this attempt alone.
        if (!kept) co_await release(kernel, process);
        co_return Err{std::move(error)};
    }
    auto outcome = co_await kernel.runner->run_and_collect(process.pid, step.timeout_secs);
    // Done before the status is looked at, so each of the returns below leaves no single-use
    // process behind.
    if (!kept) co_await release(kernel, process);

    // A turn the server's stop interrupted leaves the run as a stop would
    // have left it: interrupted, the same text the restart gives a run the
    // stop found running.
    if (outcome.ended.status() == corvane::TurnStatus::Interrupted) co_return Err{std::string(kInterruptedRunError)};
    if (outcome.ended.status() == corvane::TurnStatus::Error) co_return Err{outcome.ended.error().value_or("agent turn failed")};
    if (outcome.ended.status() == corvane::TurnStatus::Cancelled) co_return Err{outcome.ended.error().value_or("agent turn cancelled")};
    if (outcome.ended.status() == corvane::TurnStatus::Timeout) co_return Err{"agent step '" + step.id + "' timed out"};
    co_return AgentTurn{std::move(outcome.text), outcome.output.as_optional(), std::move(process.session_id)};
}

}  // namespace brenlow::workflow
