/*
 * Keeps the workflow definitions by name and gives access to the stored runs. The definitions sit
 * in a map guarded by mutex_; set_workflows replaces the map as a whole, and lookups return
 * copies, so callers never work on shared data. The store is optional: without one the run queries
 * come back empty and persist_run does nothing. Store errors do not reach the callers either; they
 * are logged or look like an empty result.
 */
#include "brenlow/workflow/engine.hpp"

#include <algorithm>
#include <limits>

#include "corvane/log/log.hpp"
#include "workflow/log_target.hpp"

namespace brenlow::workflow {

namespace {

// Clamps at the upper end: 9223372036854775808 becomes 9223372036854775807, where a plain cast
// would turn it negative.
std::int64_t as_i64(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v);
}
}  // namespace

std::shared_ptr<WorkflowEngine> WorkflowEngine::create(const corvane::KernelParts& kernel,
                                                       std::shared_ptr<WorkflowStore> store) {
    if (store) {
        // Done before the engine exists, so no run of its own can be marked. A failure is logged
        // and does not prevent the start.
        if (auto marked = store->mark_interrupted_runs(); !marked)
            corvane::log::warn(kLogTarget, "failed to mark interrupted workflow runs", {{"error", marked.error()}});
    }
    return std::shared_ptr<WorkflowEngine>(new WorkflowEngine(kernel, std::move(store)));
}

void WorkflowEngine::set_workflows(std::vector<WorkflowSpec> specs) {
    std::unordered_map<std::string, WorkflowSpec> next;
    for (auto& spec : specs) {
        // The name is copied first because the spec that holds it is moved in the same call. Of
        // two specs with equal names the later one stays.
        std::string name = spec.name;
        next.insert_or_assign(std::move(name), std::move(spec));
    }
    std::unordered_map<std::string, WorkflowSpec> old;
    {
        std::lock_guard lock(mutex_);
        // With {a} in use and {b} in next, old ends up with {a}, workflows_ with {b} and next
        // empty. Readers wait only for the two swaps.
        old.swap(workflows_);
        workflows_.swap(next);
    }
    // `old` is dropped outside the lock.
}

std::vector<std::string> WorkflowEngine::list_workflows() const {
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        names.reserve(workflows_.size());
        for (const auto& [name, spec] : workflows_) names.push_back(name);
    }
    // The map has no order of its own; sorting gives callers a stable list and needs no lock.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<WorkflowSpec> WorkflowEngine::find_workflow(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = workflows_.find(name);
    if (it == workflows_.end()) return std::nullopt;
    return it->second;
}

// The outer optional is empty when the workflow is unknown or has no webhook trigger. The inner
// one is empty when there is a webhook that names no token variable. Callers must keep the two
// cases apart.
std::optional<std::optional<std::string>> WorkflowEngine::webhook_token_env(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = workflows_.find(name);
    if (it == workflows_.end() || !it->second.triggers.webhook) return std::nullopt;
    return std::optional<std::optional<std::string>>{it->second.triggers.webhook->token_env};
}

std::optional<std::vector<std::string>> WorkflowEngine::workflow_templates(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = workflows_.find(name);
    if (it == workflows_.end()) return std::nullopt;
    return it->second.templates;
}

std::vector<WorkflowRun> WorkflowEngine::list_runs_op(std::uint64_t limit, std::uint64_t offset,
                                                      const std::optional<std::vector<std::string>>& names) const {
    if (!store_) return {};
    // A limit of 0 is raised to 1, and both numbers are clamped to the signed range that the store
    // takes.
    auto runs = store_->list_runs(as_i64(std::max<std::uint64_t>(limit, 1)), as_i64(offset), names);
    if (!runs) return {};
    return std::move(*runs);
}

std::uint64_t WorkflowEngine::count_runs_op(const std::optional<std::vector<std::string>>& names) const {
    if (!store_) return 0;
    auto count = store_->count_runs(names);
    // A negative count must not reach the cast below, which would make it a huge number.
    if (!count || *count <= 0) return 0;
    return static_cast<std::uint64_t>(*count);
}

std::optional<WorkflowRun> WorkflowEngine::get_run_op(const std::string& id) const {
    if (!store_) return std::nullopt;
    auto run = store_->get_run(id);
    if (!run) return std::nullopt;
    return std::move(*run);
}

// The caller is not told about a failed write, so a run goes on even when its state could not be
// stored.
void WorkflowEngine::persist_run(const WorkflowRun& run) const {
    if (!store_) return;
    if (auto done = store_->upsert_run(run); !done)
        corvane::log::warn(kLogTarget, "failed to persist workflow run", {{"error", done.error()}});
}

}  // namespace brenlow::workflow
