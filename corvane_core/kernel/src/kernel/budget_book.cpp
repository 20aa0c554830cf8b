#include "corvane/kernel/budget_book.hpp"

#include <algorithm>

#include "corvane/kernel/log_target.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"

namespace corvane {

namespace {

void drop_label(std::unordered_map<std::string, std::vector<BudgetGroupId>>& labels, const std::string& label,
                const BudgetGroupId& id) {
    auto it = labels.find(label);
    if (it == labels.end()) return;
    std::erase(it->second, id);
    if (it->second.empty()) labels.erase(it);
}

}  // namespace

BudgetGroupId BudgetBook::create_group(std::string label, Budget budget) {
    auto group = std::make_shared<BudgetGroup>(BudgetGroupId::new_random(), std::move(label), std::move(budget));
    BudgetGroupId id = group->id();
    {
        std::lock_guard lock(labels_mu_);
        labels_[group->label()].push_back(id);
    }
    groups_.insert(id, std::move(group));
    log::info(kKernelLogTarget, "created budget group", {{"id", id.short_str()}});
    return id;
}

BudgetGroupId BudgetBook::register_group(std::shared_ptr<BudgetGroup> group) {
    BudgetGroupId id = group->id();
    log::info(kKernelLogTarget, "registered budget group", {{"id", id.short_str()}, {"label", group->label()}});
    const std::string label = group->label();
    auto replaced = groups_.insert(id, std::move(group));
    std::lock_guard lock(labels_mu_);
    if (replaced && *replaced) drop_label(labels_, (*replaced)->label(), id);
    labels_[label].push_back(id);
    return id;
}

KernelResult<void> BudgetBook::assign_group(const Pid& pid, const BudgetGroupId& group_id) {
    // Look the group up first: the process entry is never held while another map is locked.
    auto group = this->group(group_id);
    bool found = processes_.with(pid, [&](Process& p) {
        p.budget_group = group_id;
        if (group && group->per_session()) p.budget = *group->per_session();
    });
    if (!found) return Err{KernelError::process_not_found(pid)};
    log::info(kKernelLogTarget, "assigned budget group to process",
              {{"pid", pid.short_str()}, {"group_id", group_id.short_str()}});
    return {};
}

std::optional<BudgetGroupId> BudgetBook::find_group_by_name(const std::string& label) const {
    // Of several groups with the label, the one made first.
    std::vector<BudgetGroupId> ids;
    {
        std::lock_guard lock(labels_mu_);
        if (auto it = labels_.find(label); it != labels_.end()) ids = it->second;
    }
    for (const auto& id : ids)
        if (groups_.contains(id)) return id;
    return std::nullopt;
}

std::size_t BudgetBook::live_members(const BudgetGroupId& id) const { return processes_.live_members(id); }

std::shared_ptr<BudgetGroup> BudgetBook::group(const BudgetGroupId& id) const {
    return groups_.get(id).value_or(nullptr);
}

std::vector<std::shared_ptr<BudgetGroup>> BudgetBook::list_groups() const {
    std::vector<std::shared_ptr<BudgetGroup>> out;
    groups_.for_each([&](const BudgetGroupId&, const std::shared_ptr<BudgetGroup>& g) { out.push_back(g); });
    return out;
}

void BudgetBook::remove_group_if_unused(const BudgetGroupId& id) {
    // The table counts each group's live members as processes join, leave
    // and terminate; no process can join while the count is read.
    std::optional<std::shared_ptr<BudgetGroup>> removed =
        processes_.if_no_live_members(id, [&] { return groups_.remove(id); });
    if (!removed) return;
    {
        std::lock_guard lock(labels_mu_);
        drop_label(labels_, (*removed)->label(), id);
    }
    log::debug(kKernelLogTarget, "budget group removed (no live processes left)", {{"group_id", id.short_str()}});
}

BudgetGate BudgetBook::gate(const Pid& pid) {
    struct Snapshot {
        Budget budget;
        std::optional<BudgetGroupId> group;
    };
    auto snap = processes_.with_shared(pid, [](const Process& p) { return Snapshot{p.budget, p.budget_group}; });
    if (!snap) return {BudgetGate::Proceed{}};
    const Budget& own = snap->budget;
    if (own.exhausted()) return {BudgetGate::Exhausted{BudgetLevel::Session, own.spent_total, *own.max_total}};

    auto group = snap->group ? this->group(*snap->group) : nullptr;
    if (!group) return {BudgetGate::Proceed{}};

    auto user = sessions_.user_of(pid);
    if (group->per_user()) {
        auto ub = group->user_budget(user);
        if (ub && ub->exhausted()) return {BudgetGate::Exhausted{BudgetLevel::User, ub->spent_total, *ub->max_total}};
    }
    Budget gb = group->budget();
    if (gb.exhausted()) return {BudgetGate::Exhausted{BudgetLevel::Group, gb.spent_total, *gb.max_total}};

    if (own.bucket.available() < 1.0) return {BudgetGate::RateLimited{own.bucket.capacity, own.bucket.available()}};
    if (group->per_user()) {
        auto avail = group->user_available(user);
        if (avail && *avail < 1.0) return {BudgetGate::RateLimited{group->per_user()->bucket.capacity, *avail}};
    }
    auto [avail, cap] = group->available();
    if (avail < 1.0) return {BudgetGate::RateLimited{static_cast<std::uint32_t>(cap), avail}};
    return {BudgetGate::Proceed{}};
}

bool BudgetBook::check(const Pid& pid, std::uint32_t n) {
    struct Snapshot {
        Budget budget;
        std::optional<BudgetGroupId> group;
    };
    auto snap = processes_.with_shared(pid, [](const Process& p) { return Snapshot{p.budget, p.budget_group}; });
    if (!snap) return false;
    const Budget& b = snap->budget;
    if (n > b.max_per_turn || (b.max_total && static_cast<std::uint64_t>(b.spent_total) + n > *b.max_total) ||
        b.bucket.available() < static_cast<double>(n)) {
        log::debug(kKernelLogTarget, "per-process budget exhausted", {{"pid", pid.short_str()}});
        return false;
    }
    if (snap->group) {
        if (auto group = this->group(*snap->group)) {
            if (!group->try_admit(sessions_.user_of(pid), n)) {
                log::debug(kKernelLogTarget, "tree budget group exhausted",
                           {{"pid", pid.short_str()}, {"group_id", snap->group->short_str()}});
                return false;
            }
        }
    }
    return true;
}

std::optional<std::uint32_t> BudgetBook::per_turn_limit(const Pid& pid) {
    struct Snapshot {
        std::uint32_t own;
        std::optional<BudgetGroupId> group;
    };
    auto snap = processes_.with_shared(pid, [](const Process& p) { return Snapshot{p.budget.max_per_turn, p.budget_group}; });
    if (!snap) return std::nullopt;
    std::uint32_t limit = snap->own;
    if (snap->group) {
        if (auto group = this->group(*snap->group)) {
            limit = std::min(limit, group->budget().max_per_turn);
            if (auto account = group->user_budget(sessions_.user_of(pid))) limit = std::min(limit, account->max_per_turn);
        }
    }
    return limit;
}

Pricing BudgetBook::pricing_for_model(const std::optional<std::string>& name) const {
    if (name) {
        auto trimmed = std::string(util::trim_unicode(*name));
        if (!trimmed.empty() && !pricing_.empty())
            if (auto it = pricing_.find(trimmed); it != pricing_.end()) return it->second;
    }
    return default_pricing_;
}

Pricing BudgetBook::pricing_for_pid(const Pid& pid) const {
    auto pinned = processes_.with_shared(pid, [](const Process& p) { return p.model_config; });
    return pricing_for_model(pinned ? *pinned : std::nullopt);
}

}  // namespace corvane
