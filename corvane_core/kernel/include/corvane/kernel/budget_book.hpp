#pragma once
// The budget groups of the kernel, their look-up by label, the assignment of
// processes to them, the budget tests a turn passes and the model prices.
//
// The book reads process budgets through the process table and a process's
// user through the session table; both outlive it.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "corvane/async/sharded_map.hpp"
#include "corvane/server_config/pricing.hpp"
#include "corvane/values/budget.hpp"
#include "corvane/values/error.hpp"
#include "corvane/values/pid.hpp"

namespace corvane {

class ProcessTable;
class SessionTable;
class SpendingStore;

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

    // ---- limits changed by a reload ----
    // Gives the group named `label` the limits of `fresh` (its own, its
    // per-user and per-session ones), keeping what it and its users spent;
    // the processes in it that take its per-session budget get the new
    // per-session limits with what they spent. False when no group has the name.
    bool take_group_limits(const std::string& label, const BudgetGroup& fresh);

    // ---- spending kept across restarts ----
    // The store that keeps what the groups, their users and the sessions
    // spent; set before the first group is registered. Groups registered
    // from then on carry on from what it holds for their name.
    void set_spending_store(std::shared_ptr<SpendingStore> store);
    std::shared_ptr<SpendingStore> spending_store() const { return spending_.load(); }
    // Queues, for the store, the state after a charge of the session's own
    // budget (`own`), of its group and of its user's account in it.
    void record_charge(const std::optional<std::string>& session_id, const Budget& own,
                       const std::optional<BudgetGroupId>& group, const GroupCharge* charge);
    // A new process of the session `session_id` carries on from what the
    // session spent before: its own budget and, for the group made for the
    // session alone (`private_group`), that group's. Reads the store on the
    // blocking pool; nothing without a store or a stored row.
    boost::asio::awaitable<void> resume_session(const Pid& pid, const std::string& session_id,
                                                const BudgetGroupId& group, bool private_group);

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
    std::atomic<std::shared_ptr<SpendingStore>> spending_;
    // The groups made for one session alone, with the session's id: their
    // spending is kept under the session.
    async::ShardedMap<BudgetGroupId, std::string> private_groups_;
    Pricing default_pricing_;
};

}  // namespace corvane
