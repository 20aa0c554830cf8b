/*
 * Keeps the budget groups, decides whether a process may spend, and finds the price of its model.
 * Groups live in a table by id, and a separate index maps each label to its ids; the two are
 * updated at different moments, so a label lookup checks the table before it returns an id. The
 * spending checks copy the budget and group id out of the process entry first and ask the group
 * afterwards, with the entry released.
 */
#include <algorithm>

#include "corvane/kernel/kernel.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"

namespace corvane {

namespace {

// The caller holds group_labels_mu_. Every entry equal to `id` goes, and a label left without ids
// is erased so that the index does not collect empty lists.
void drop_label(std::unordered_map<std::string, std::vector<BudgetGroupId>>& labels, const std::string& label,
                const BudgetGroupId& id) {
    auto it = labels.find(label);
    if (it == labels.end()) return;
    std::erase(it->second, id);
    if (it->second.empty()) labels.erase(it);
}

}  // namespace

BudgetGroupId Kernel::create_budget_group(std::string label, Budget budget) {
    auto group = std::make_shared<BudgetGroup>(BudgetGroupId::new_random(), std::move(label), std::move(budget));
    // Taken now because `group` is moved into the table below. The label is likewise read back
    // from the group, as the parameter has been moved from.
    BudgetGroupId id = group->id();
    {
        std::lock_guard lock(group_labels_mu_);
        group_labels_[group->label()].push_back(id);
    }
    budget_groups_.insert(id, std::move(group));
    log::info(kKernelLogTarget, "created budget group", {{"id", id.short_str()}});
    return id;
}

BudgetGroupId Kernel::register_budget_group(std::shared_ptr<BudgetGroup> group) {
    BudgetGroupId id = group->id();
    log::info(kKernelLogTarget, "registered budget group", {{"id", id.short_str()}, {"label", group->label()}});
    // A copy, since `group` is moved from on the next line and the label is needed after that.
    const std::string label = group->label();
    auto replaced = budget_groups_.insert(id, std::move(group));
    std::lock_guard lock(group_labels_mu_);
    // A replaced group may have had another label, so its entry goes first. Dropping after the
    // push would, for an unchanged label, erase the new entry too. Registering the same id again
    // therefore moves it to the end of its label's list.
    if (replaced && *replaced) drop_label(group_labels_, (*replaced)->label(), id);
    group_labels_[label].push_back(id);
    return id;
}

KernelResult<void> Kernel::assign_budget_group(const Pid& pid, const BudgetGroupId& group_id) {
    // Look the group up first: the process entry is never held while another map is locked.
    auto group = budget_group(group_id);
    bool found = processes_.with(pid, [&](Process& p) {
        // The id is stored even when no such group is in the table; the checks below then find no
        // group and apply no group limits.
        p.budget_group = group_id;
        // A per-session budget replaces the process's whole budget, what it has spent so far
        // included. Without one the process keeps its own.
        if (group && group->per_session()) p.budget = *group->per_session();
    });
    if (!found) return Err{KernelError::process_not_found(pid)};
    log::info(kKernelLogTarget, "assigned budget group to process",
              {{"pid", pid.short_str()}, {"group_id", group_id.short_str()}});
    return {};
}

std::optional<BudgetGroupId> Kernel::find_budget_group_by_name(const std::string& label) const {
    // Of several groups with the label, the one made first.
    std::vector<BudgetGroupId> ids;
    {
        std::lock_guard lock(group_labels_mu_);
        // The ids are copied so that the label lock is released before the group table is asked;
        // the two are not held together. With ids A and B under the label and A already removed
        // from the table, the loop below returns B.
        if (auto it = group_labels_.find(label); it != group_labels_.end()) ids = it->second;
    }
    for (const auto& id : ids)
        if (budget_groups_.contains(id)) return id;
    return std::nullopt;
}

// Null when the id is unknown, so callers test the pointer and not an optional.
std::shared_ptr<BudgetGroup> Kernel::budget_group(const BudgetGroupId& id) const {
    return budget_groups_.get(id).value_or(nullptr);
}

std::vector<std::shared_ptr<BudgetGroup>> Kernel::list_budget_groups() const {
    std::vector<std::shared_ptr<BudgetGroup>> out;
    budget_groups_.for_each([&](const BudgetGroupId&, const std::shared_ptr<BudgetGroup>& g) { out.push_back(g); });
    return out;
}

void Kernel::remove_budget_group_if_unused(const BudgetGroupId& id) {
    // The table counts each group's live members as processes join, leave
    // and terminate; no process can join while the count is read.
    std::optional<std::shared_ptr<BudgetGroup>> removed =
        processes_.if_no_live_members(id, [&] { return budget_groups_.remove(id); });
    // Empty when the group still has live members and also when it was not in the table; in both
    // cases the labels stay as they are.
    if (!removed) return;
    {
        // The label goes after the group. In between, find_budget_group_by_name still sees the id
        // but skips it, as the table no longer contains it.
        std::lock_guard lock(group_labels_mu_);
        drop_label(group_labels_, (*removed)->label(), id);
    }
    log::debug(kKernelLogTarget, "budget group removed (no live processes left)", {{"group_id", id.short_str()}});
}

std::optional<std::string> Kernel::session_user_of(const Pid& pid) const {
    auto s = sessions_.session_of_pid(pid);
    return s ? s->user_id : std::nullopt;
}

BudgetGate Kernel::budget_gate(const Pid& pid) {
    struct Snapshot {
        Budget budget;
        std::optional<BudgetGroupId> group;
    };
    auto snap = processes_.with_shared(pid, [](const Process& p) { return Snapshot{p.budget, p.budget_group}; });
    if (!snap) return {BudgetGate::Proceed{}};
    const Budget& own = snap->budget;
    // Reading the total relies on exhausted() being true only for a budget that has a max_total;
    // the user and group checks below rely on the same.
    if (own.exhausted()) return {BudgetGate::Exhausted{BudgetLevel::Session, own.spent_total, *own.max_total}};

    auto group = snap->group ? budget_group(*snap->group) : nullptr;
    if (!group) return {BudgetGate::Proceed{}};

    // May be empty, for a process without a session or a session without a user; the group is
    // asked all the same.
    auto user = session_user_of(pid);
    if (group->per_user()) {
        auto ub = group->user_budget(user);
        if (ub && ub->exhausted()) return {BudgetGate::Exhausted{BudgetLevel::User, ub->spent_total, *ub->max_total}};
    }
    Budget gb = group->budget();
    if (gb.exhausted()) return {BudgetGate::Exhausted{BudgetLevel::Group, gb.spent_total, *gb.max_total}};

    // For a process in a group, a used-up total at any level is reported ahead of a rate limit.
    // With 0.4 left in its own bucket and the group's total spent, the answer is Exhausted at the
    // Group level, not RateLimited. A bucket holding exactly 1.0 still passes.
    if (own.bucket.available() < 1.0) return {BudgetGate::RateLimited{own.bucket.capacity, own.bucket.available()}};
    if (group->per_user()) {
        auto avail = group->user_available(user);
        if (avail && *avail < 1.0) return {BudgetGate::RateLimited{group->per_user()->bucket.capacity, *avail}};
    }
    auto [avail, cap] = group->available();
    if (avail < 1.0) return {BudgetGate::RateLimited{static_cast<std::uint32_t>(cap), avail}};
    return {BudgetGate::Proceed{}};
}

// Unlike budget_gate, this asks about a given amount and gives only yes or no; an unknown pid is
// refused.
bool Kernel::check_budget(const Pid& pid, std::uint32_t n) {
    struct Snapshot {
        Budget budget;
        std::optional<BudgetGroupId> group;
    };
    auto snap = processes_.with_shared(pid, [](const Process& p) { return Snapshot{p.budget, p.budget_group}; });
    if (!snap) return false;
    const Budget& b = snap->budget;
    // The sum is made in 64 bits: 4294967290 spent plus 10 would wrap to 4 in 32 bits and slip
    // under the maximum. Reaching the maximum exactly is allowed: with 900 spent of 1000, 100
    // passes and 101 does not.
    if (n > b.max_per_turn || (b.max_total && static_cast<std::uint64_t>(b.spent_total) + n > *b.max_total) ||
        b.bucket.available() < static_cast<double>(n)) {
        log::debug(kKernelLogTarget, "per-process budget exhausted", {{"pid", pid.short_str()}});
        return false;
    }
    if (snap->group) {
        if (auto group = budget_group(*snap->group)) {
            // The group is asked last, so an amount the process's own budget refuses never reaches
            // try_admit.
            if (!group->try_admit(session_user_of(pid), n)) {
                log::debug(kKernelLogTarget, "tree budget group exhausted",
                           {{"pid", pid.short_str()}, {"group_id", snap->group->short_str()}});
                return false;
            }
        }
    }
    return true;
}

// The smallest of the process's, the group's and the user's limits: 4000, 3000 and 3500 give 3000.
// A missing group or user account leaves the limit as it is; an unknown pid gives nothing.
std::optional<std::uint32_t> Kernel::per_turn_limit(const Pid& pid) {
    struct Snapshot {
        std::uint32_t own;
        std::optional<BudgetGroupId> group;
    };
    auto snap = processes_.with_shared(pid, [](const Process& p) { return Snapshot{p.budget.max_per_turn, p.budget_group}; });
    if (!snap) return std::nullopt;
    std::uint32_t limit = snap->own;
    if (snap->group) {
        if (auto group = budget_group(*snap->group)) {
            limit = std::min(limit, group->budget().max_per_turn);
            if (auto account = group->user_budget(session_user_of(pid))) limit = std::min(limit, account->max_per_turn);
        }
    }
    return limit;
}

Pricing Kernel::pricing_for_model(const std::optional<std::string>& name) const {
    if (name) {
        // Surrounding blanks do not count in the lookup, and a name that is blank or has no price
        // of its own gets the default pricing.
        auto trimmed = std::string(util::trim_unicode(*name));
        if (!trimmed.empty() && !pricing_.empty())
            if (auto it = pricing_.find(trimmed); it != pricing_.end()) return it->second;
    }
    return default_pricing_;
}

Pricing Kernel::pricing_for_pid(const Pid& pid) const {
    // Two optionals deep: the outer one is empty for an unknown pid, the inner one for a process
    // with no model set. Both end in the default pricing.
    auto pinned = processes_.with_shared(pid, [](const Process& p) { return p.model_config; });
    return pricing_for_model(pinned ? *pinned : std::nullopt);
}

}  // namespace corvane
