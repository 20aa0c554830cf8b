// Starting a run and carrying it to its recorded end.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "brenlow/workflow/engine.hpp"
#include "corvane/kernel/process_control.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/exception_text.hpp"
#include "workflow/log_target.hpp"
#include "workflow/now_text.hpp"

namespace brenlow::workflow {

using corvane::Err;
using corvane::Json;

namespace {

// The store is a DuckDB file: its write goes to the blocking pool.
boost::asio::awaitable<void> persist(const WorkflowEngine& engine, const WorkflowRun& run) {
    // The work holds references only. Both callers await persist with the engine and the run alive
    // in their own frames, so neither can go away during the write.
    auto work = [&engine, &run] { engine.persist_run(run); };
    co_await corvane::platform::run_blocking(work);
}

}  // namespace

// Returns the run id once the run is recorded as running, without waiting for its steps. An
// unknown workflow name or a kernel that is gone gives an error before a process is spawned or a
// row is written.
boost::asio::awaitable<corvane::Result<std::string, std::string>> WorkflowEngine::start_run(std::string name,
                                                                                            std::string trigger,
                                                                                            Json input) {
    auto spec = find_workflow(name);
    if (!spec) co_return Err{"unknown workflow '" + name + "'"};
    auto self = shared_from_this();
    const auto kernel = kernel_.lock();
    if (!kernel) co_return Err{std::string("the kernel has shut down")};
    const corvane::Pid pid = co_await kernel->control->spawn_workflow_process("wf:" + spec->name, std::nullopt);
    WorkflowRun run;
    // The process id serves as the run id too, which ties the stored row to the kernel process.
    run.id = pid.hyphenated();
    run.name = spec->name;
    run.trigger = std::move(trigger);
    run.status = "running";
    run.started_at = now_text();
    co_await persist(*this, run);
    // Copied now because run is moved into the task below, while the id is still needed for the
    // log and the answer.
    std::string id = run.id;
    // The run's for_each items interleave on its strand; they never run in
    // parallel. It starts after the caller has its answer.
    const auto executor = co_await boost::asio::this_coro::executor;
    auto strand = boost::asio::make_strand(executor);
    // Calling run_workflow here only creates the coroutine; its body starts at co_spawn. It takes
    // its arguments by value, since this frame is gone by the time the steps run.
    boost::asio::post(strand, [strand, task = run_workflow(std::move(self), std::move(*spec), std::move(input),
                                                            std::move(run), RunIdentity{id, pid}),
                               id]() mutable {
        boost::asio::co_spawn(strand, std::move(task), [id](std::exception_ptr failure) {
            if (failure)
                corvane::log::error(kLogTarget, "workflow run task failed",
                                    {{"run", id}, {"error", corvane::util::exception_text(failure)}});
        });
    });
    co_return id;
}

// Walks the steps, frees the sessions, records the outcome and ends the process, in that order.
// The shared engine pointer keeps the engine alive after start_run has returned.
boost::asio::awaitable<void> WorkflowEngine::run_workflow(std::shared_ptr<WorkflowEngine> engine,
                                                          WorkflowSpec spec, Json input,
                                                          WorkflowRun run, RunIdentity identity) {
    // Held for the whole run.
    const auto held = engine->kernel_.lock();
    if (!held) co_return;
    const corvane::KernelParts& kernel = *held;
    {
        Json context = Json::object();
        context["input"] = std::move(input);
        RunScope scope = RunScope::create();
        // Left empty because top-level steps have no parent step.
        const std::optional<std::string> top;
        auto walked = co_await engine->run_steps(spec.steps, context, run.steps, scope, identity, top);
        // Runs whether the walk succeeded or failed, so a failed run gives up its sessions as
        // well.
        co_await scope.release(kernel);
        if (walked) {
            run.status = "success";
        } else {
            run.status = "error";
            run.error = std::move(walked.error());
        }
        run.finished_at = now_text();
    }
    // Same id as the first write, so the store updates the row that start_run created.
    co_await persist(*engine, run);
    const std::int32_t exit_code = run.status == "success" ? 0 : 1;
    co_await kernel.control->terminate(identity.pid, exit_code);
    corvane::log::info(kLogTarget, "workflow run finished",
                       {{"run", identity.run_id}, {"name", run.name}, {"status", run.status}});
}

}  // namespace brenlow::workflow
