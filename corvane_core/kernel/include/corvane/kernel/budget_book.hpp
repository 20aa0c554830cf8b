#pragma once
// The budget groups of the kernel, their look-up by label, the assignment of
// processes to them, the budget tests a turn passes and the model prices.
//
// The book reads process budgets through the process table and a process's
// user through the session table; both outlive it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvane/async/sharded_map.hpp"
#include "corvane/config/pricing.hpp"
#include "corvane/kernel/budget.hpp"
#include "corvane/kernel/error.hpp"
#include "corvane/kernel/pid.hpp"

namespace corvane {

class ProcessTable;
class SessionTable;

class BudgetBook {
public:
    BudgetBook(ProcessTable& processes, const SessionTable& sessions) : processes_(processes), sessions_(sessions) {}
    BudgetBook(const BudgetBook&) = delete;
    BudgetBook& operator=(const BudgetBook&) = delete;

    // ---- groups ----
    BudgetGroupId create_group(std::string label, Budget budget);
    BudgetGroupId register_group(std::shared_ptr<BudgetGroup> group);
    KernelResult<void> assign_group(const Pid& pid, const BudgetGroupId& group);
    std::optional<BudgetGroupId> find_group_by_name(const std::string& label) const;
    std::shared_ptr<BudgetGroup> group(const BudgetGroupId& id) const;
    std::vector<std::shared_ptr<BudgetGroup>> list_groups() const;
    void remove_group_if_unused(const BudgetGroupId& id);
    // The processes linked to the group that are not terminated (kept as they change).
    std::size_t live_members(const BudgetGroupId& id) const;

    // ---- the tests of a turn ----
    BudgetGate gate(const Pid& pid);
    bool check(const Pid& pid, std::uint32_t n);
    // The most tokens one request of the process may take (check's
    // per-turn test): the least per-turn limit of its own budget, its budget
    // group and its user's account in that group. Nothing when the process
    // is gone.
    std::optional<std::uint32_t> per_turn_limit(const Pid& pid);

    // ---- prices ----
    void set_model_pricing(const std::string& name, Pricing pricing) { pricing_[name] = pricing; }
    // The prices charged for a model without a price entry of its own.
    void set_default_pricing(Pricing pricing) { default_pricing_ = pricing; }
    const Pricing& default_pricing() const { return default_pricing_; }
    Pricing pricing_for_model(const std::optional<std::string>& name) const;
    Pricing pricing_for_pid(const Pid& pid) const;

private:
    ProcessTable& processes_;
    const SessionTable& sessions_;
    async::ShardedMap<BudgetGroupId, std::shared_ptr<BudgetGroup>> groups_;
    // Label to ids, oldest first: the look-up by name of the budget groups.
    mutable std::mutex labels_mu_;
    std::unordered_map<std::string, std::vector<BudgetGroupId>> labels_;
    std::map<std::string, Pricing> pricing_;
    Pricing default_pricing_;
};

}  // namespace corvane
