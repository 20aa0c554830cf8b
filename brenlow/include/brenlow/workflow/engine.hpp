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

#include "brenlow/workflow/run.hpp"
#include "brenlow/workflow/store.hpp"
#include "corvane/config/workflow_definition.hpp"

namespace corvane {
class Kernel;
}

namespace brenlow::workflow {

class WorkflowEngine {
public:
    // Without a store no run is recorded and the history is empty. With one,
    // rows an earlier process left "running" are marked interrupted first.
    static std::shared_ptr<WorkflowEngine> create(std::shared_ptr<corvane::Kernel> kernel,
                                                  std::shared_ptr<WorkflowStore> store);

    // Replaces every registered definition; of two with one name the later wins.
    void set_workflows(std::vector<corvane::config::WorkflowSpec> specs);
    // Registered names in ascending byte order.
    std::vector<std::string> list_workflows() const;
    // A copy of the named definition, or none.
    std::optional<corvane::config::WorkflowSpec> find_workflow(const std::string& name) const;
    // None when the workflow is unknown or has no webhook; otherwise the
    // webhook's token variable, itself absent when it names none.
    std::optional<std::optional<std::string>> webhook_token_env(const std::string& name) const;
    std::optional<std::vector<std::string>> workflow_templates(const std::string& name) const;

    // The history: a missing store or a store error gives nothing.
    std::vector<WorkflowRun> list_runs_op(std::uint64_t limit, std::uint64_t offset,
                                          const std::optional<std::vector<std::string>>& names) const;
    std::uint64_t count_runs_op(const std::optional<std::vector<std::string>>& names) const;
    std::optional<WorkflowRun> get_run_op(const std::string& id) const;
    // Writes the run when there is a store; a failure is only logged.
    void persist_run(const WorkflowRun& run) const;

    const std::shared_ptr<corvane::Kernel>& kernel() const { return kernel_; }

private:
    WorkflowEngine(std::shared_ptr<corvane::Kernel> kernel, std::shared_ptr<WorkflowStore> store)
        : kernel_(std::move(kernel)), store_(std::move(store)) {}

    std::shared_ptr<corvane::Kernel> kernel_;
    std::shared_ptr<WorkflowStore> store_;
    mutable std::mutex mutex_;  // guards workflows_; held only to copy or swap
    std::unordered_map<std::string, corvane::config::WorkflowSpec> workflows_;
};

}  // namespace brenlow::workflow
