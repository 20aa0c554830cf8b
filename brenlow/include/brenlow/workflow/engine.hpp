#pragma once
// The registered workflow definitions and the run history: what the rest of
// the server asks of workflows.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brenlow/workflow/definition.hpp"
#include "brenlow/workflow/run.hpp"
#include "brenlow/workflow/scope.hpp"
#include "brenlow/workflow/store.hpp"
#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/kernel/workflow_service.hpp"

namespace brenlow::workflow {

class WorkflowEngine : public corvane::WorkflowService, public std::enable_shared_from_this<WorkflowEngine> {
public:
    // Without a store no run is recorded and the history is empty. With one,
    // rows an earlier process left "running" are marked interrupted first.
    static std::shared_ptr<WorkflowEngine> create(const corvane::KernelParts& kernel,
                                                  std::shared_ptr<WorkflowStore> store);

    // Replaces every registered definition; of two with one name the later wins.
    void set_workflows(std::vector<WorkflowSpec> specs);
    // Registered names in ascending byte order.
    std::vector<std::string> list_workflows() const;
    // A copy of the named definition, or none.
    std::optional<WorkflowSpec> find_workflow(const std::string& name) const;
    // None when the workflow is unknown or has no webhook; otherwise the
    // webhook's token variable, itself absent when it names none.
    std::optional<std::optional<std::string>> webhook_token_env(const std::string& name) const;
    std::optional<std::vector<std::string>> workflow_templates(const std::string& name) const override;

    // The history: a missing store or a store error gives nothing.
    std::vector<WorkflowRun> list_runs_op(std::uint64_t limit, std::uint64_t offset,
                                          const std::optional<std::vector<std::string>>& names) const;
    std::uint64_t count_runs_op(const std::optional<std::vector<std::string>>& names) const;
    std::optional<WorkflowRun> get_run_op(const std::string& id) const;
    // Writes the run when there is a store; a failure is only logged.
    void persist_run(const WorkflowRun& run) const;

    // Copies the named definition, gives the run a process of its own (its pid
    // is the run id), records the run "running", starts it on a task of its
    // own and answers the run id without waiting for it. A run keeps the
    // engine alive until it ends.
    boost::asio::awaitable<corvane::Result<std::string, std::string>> start_run(std::string name, std::string trigger,
                                                                                corvane::Json input) override;

    // ---- the run machinery (a run's own task) ----
    using StepOutcome = corvane::Result<void, std::string>;
    using Step = WorkflowStep;

    // The whole run: its steps, the release of its scope, the final record
    // (persisted once), the run process terminated with 0 or 1, a log line.
    static boost::asio::awaitable<void> run_workflow(std::shared_ptr<WorkflowEngine> engine,
                                                     WorkflowSpec spec, corvane::Json input,
                                                     WorkflowRun run, RunIdentity identity);
    // One step list: conditions evaluated here, other steps executed, `next`
    // and condition jumps sharing one limit of 10000.
    boost::asio::awaitable<StepOutcome> run_steps(const std::vector<Step>& steps, corvane::Json& context,
                                                  std::vector<WorkflowStepStatus>& statuses, RunScope& scope,
                                                  const RunIdentity& run,
                                                  const std::optional<std::string>& parent_step_id);
    // One agent, tool or for_each step with its attempts, record and events.
    boost::asio::awaitable<StepOutcome> execute_step(const Step& step, corvane::Json& context,
                                                     std::vector<WorkflowStepStatus>& statuses, RunScope& scope,
                                                     const RunIdentity& run,
                                                     const std::optional<std::string>& parent_step_id);
    // A for_each step: its items interleaved on the run's task, at most
    // `concurrency` at a time; `collect` written into the context.
    boost::asio::awaitable<StepOutcome> run_for_each(const Step& step, corvane::Json& context,
                                                     std::vector<WorkflowStepStatus>& statuses,
                                                     const RunIdentity& run,
                                                     const std::optional<std::string>& parent_step_id);

    struct ItemDone {
        std::size_t index = 0;
        corvane::Json context;
        std::vector<WorkflowStepStatus> statuses;
    };
    // One item of a for_each step: its own context copy, records and scope.
    boost::asio::awaitable<corvane::Result<ItemDone, std::string>> run_for_each_item(
        const ForEachStep& step, std::size_t index, corvane::Json value,
        const corvane::Json& snapshot, const RunIdentity& run);

    // The runs' store; null without one.
    const std::shared_ptr<WorkflowStore>& store() const { return store_; }

private:
    WorkflowEngine(const corvane::KernelParts& kernel, std::shared_ptr<WorkflowStore> store)
        : kernel_(kernel), store_(std::move(store)) {}

    // The kernel holds the engine as its workflow service, so the engine
    // holds its parts weakly; a run holds them for its life.
    corvane::WeakKernelParts kernel_;
    std::shared_ptr<WorkflowStore> store_;
    mutable std::mutex mutex_;  // guards workflows_; held only to copy or swap
    std::unordered_map<std::string, WorkflowSpec> workflows_;
};

}  // namespace brenlow::workflow
