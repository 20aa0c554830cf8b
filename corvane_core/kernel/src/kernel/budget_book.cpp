/*
 * Keeps the budget groups and decides whether a process may spend. Groups live in a map by id,
 * with a separate label index under its own lock; a process holds just its group's id. The limit
 * checks copy what they need from the process entry first and then ask the group. Spent states are
 * written to the spending store after a charge, and groups and sessions set up later resume from
 * those rows. Without a store nothing is written or resumed, and the limits still apply.
 */
#include "corvane/kernel/budget_book.hpp"

#include <algorithm>

#include "corvane/kernel/log_target.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/spending_store/spending_store.hpp"
#include "corvane/util/text.hpp"

namespace corvane {

namespace {

// The caller must hold the label lock. When the last id goes, the label's entry is erased too, so
// labels of removed groups do not pile up.
void drop_label(std::unordered_map<std::string, std::vector<BudgetGroupId>>& labels, const std::string& label,
                const BudgetGroupId& id) {
    auto it = labels.find(label);
    if (it == labels.end()) return;
    std::erase(it->second, id);
    if (it->second.empty()) labels.erase(it);
}

platform::UtcTime from_epoch_ms(std::int64_t ms) { return platform::UtcTime(std::chrono::milliseconds(ms)); }

// The group carries on from what the store holds for its name.
void resume_group(const std::shared_ptr<SpendingStore>& store, BudgetGroup& group) {
    if (!store) return;
    SpendingStore::GroupSpending saved = store->group(group.label());
    // Either half may be missing: user rows without a group row still resume, then with no group
    // state and no start time.
    if (!saved.group && saved.users.empty()) return;
    std::vector<std::pair<std::string, SpentState>> users;
    for (const auto& row : saved.users) users.emplace_back(row.account, row.state);
    std::optional<SpentState> own;
    std::optional<platform::UtcTime> since;
    if (saved.group) {
        own = saved.group->state;
        since = from_epoch_ms(saved.group->since_ms);
    }
    group.resume(own, users, since);
    log::info(kKernelLogTarget, "budget group carries on from its stored spending",
              {{"label", group.label()}, {"spent_total", own ? own->spent_total : 0},
               {"users", static_cast<std::uint64_t>(users.size())}});
}

}  // namespace

void BudgetBook::set_spending_store(std::shared_ptr<SpendingStore> store) { spending_.store(std::move(store)); }

bool BudgetBook::take_group_limits(const std::string& label, const BudgetGroup& fresh) {
    auto id = find_group_by_name(label);
    if (!id) return false;
    auto group = this->group(*id);
    if (!group) return false;
    group->take_limits(fresh);
    // New per-session limits also go to processes already in the group. Membership is tested
    // inside the table's callback, so a process that has moved to another group by then is left
    // alone.
    if (auto per_session = group->per_session()) {
        for (const auto& pid : processes_.keys())
            processes_.with(pid, [&](Process& p) {
                if (p.budget_group == *id) p.budget.take_limits(*per_session);
            });
    }
    return true;
}

// The rows carry spent states, not the single amount just charged. Without a session id the
// session row is left out; without a group id or a charge the group rows are.
void BudgetBook::record_charge(const std::optional<std::string>& session_id, const Budget& own,
                               const std::optional<BudgetGroupId>& group_id, const GroupCharge* charge) {
    auto store = spending_.load();
    if (!store) return;
    const std::int64_t now = epoch_ms(platform::utc_now());
    if (session_id) store->record(SpendingRow{SpendingScope::Session, {}, *session_id, own.spent_state(now), now});
    if (!group_id || !charge) return;
    auto group = this->group(*group_id);
    if (!group) return;
    // A private group belongs to one session, so its row is filed under that session's id and no
    // user row is written.
    if (auto owner = private_groups_.get(*group_id)) {
        store->record(SpendingRow{SpendingScope::SessionGroup, group->label(), *owner, charge->group.spent_state(now), now});
        return;
    }
    // This row carries the time the group began instead of now, because resume_group reads it back
    // as the group's start.
    store->record(SpendingRow{SpendingScope::Group, group->label(), {}, charge->group.spent_state(now),
                              epoch_ms(group->since())});
    if (charge->user)
        store->record(SpendingRow{SpendingScope::User, group->label(), charge->user->first,
                                  charge->user->second.spent_state(now), now});
}

boost::asio::awaitable<void> BudgetBook::resume_session(const Pid& pid, const std::string& session_id,
                                                        const BudgetGroupId& group_id, bool private_group) {
    // Done before any early return, so that record_charge can tell the group is private even when
    // there is no store or nothing saved.
    if (private_group) private_groups_.insert(group_id, session_id);
    auto store = spending_.load();
    // A new session's id is told from memory, without a trip to the pool.
    if (!store || !store->may_hold_session(session_id)) co_return;
    // A named lambda: a temporary one in the co_await would be destroyed twice.
    auto read = [store, session_id, private_group] { return store->session(session_id, private_group); };
    // The reference parameters are used again after this suspension, so the caller must keep them
    // alive until the coroutine ends.
    auto saved = co_await platform::run_blocking(std::move(read));
    if (!saved) {
        log::warn(kKernelLogTarget, "cannot read the session's stored spending — it counts from nothing",
                  {{"session_id", session_id}, {"error", saved.error()}});
        co_return;
    }
    const std::int64_t now = epoch_ms(platform::utc_now());
    if (saved->own)
        processes_.with(pid, [&](Process& p) { p.budget.resume_from(saved->own->state, now); });
    // Only the group's own state is restored for a private group: no user states and no start time
    // are handed over.
    if (private_group && saved->group)
        if (auto group = this->group(group_id)) group->resume(saved->group->state, {}, std::nullopt);
    if (saved->own || saved->group)
        log::debug(kKernelLogTarget, "session carries on from its stored spending",
                   {{"session_id", session_id}, {"spent_total", saved->own ? saved->own->state.spent_total : 0}});
}

BudgetGroupId BudgetBook::create_group(std::string label, Budget budget) {
    auto group = std::make_shared<BudgetGroup>(BudgetGroupId::new_random(), std::move(label), std::move(budget));
    // Resumed before it enters the map, so nobody can find the group there with its earlier
    // spending still uncounted.
    resume_group(spending_.load(), *group);
    BudgetGroupId id = group->id();
    {
        std::lock_guard lock(labels_mu_);
        // The label goes in before the group. Until the group itself is in the map,
        // find_group_by_name skips this id.
        labels_[group->label()].push_back(id);
    }
    groups_.insert(id, std::move(group));
    log::info(kKernelLogTarget, "created budget group", {{"id", id.short_str()}});
    return id;
}

BudgetGroupId BudgetBook::register_group(std::shared_ptr<BudgetGroup> group) {
    BudgetGroupId id = group->id();
    resume_group(spending_.load(), *group);
    log::info(kKernelLogTarget, "registered budget group", {{"id", id.short_str()}, {"label", group->label()}});
    // Copied now, because the group pointer is moved into the map in the next step.
    const std::string label = group->label();
    auto replaced = groups_.insert(id, std::move(group));
    std::lock_guard lock(labels_mu_);
    // A group with this id may have been there before. Its label entry goes first, so registering
    // it again does not list the id twice, and a changed label no longer leads to it.
    if (replaced && *replaced) drop_label(labels_, (*replaced)->label(), id);
    labels_[label].push_back(id);
    return id;
}

KernelResult<void> BudgetBook::assign_group(const Pid& pid, const BudgetGroupId& group_id) {
    // Look the group up first: the process entry is never held while another map is locked.
    auto group = this->group(group_id);
    bool found = processes_.with(pid, [&](Process& p) {
        p.budget_group = group_id;
        // The whole budget is replaced here, including what the process had spent, while
        // take_group_limits goes through take_limits on the existing budget.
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
        // The ids are copied out so that the label lock is released before the group map is asked;
        // the two are not held together.
        std::lock_guard lock(labels_mu_);
        if (auto it = labels_.find(label); it != labels_.end()) ids = it->second;
    }
    for (const auto& id : ids)
        if (groups_.contains(id)) return id;
    return std::nullopt;
}

std::size_t BudgetBook::live_members(const BudgetGroupId& id) const { return processes_.live_members(id); }

std::shared_ptr<BudgetGroup> BudgetBook::group(const BudgetGroupId& id) const {
    // An unknown id becomes a null pointer, so callers have to test the result before using it.
    return groups_.get(id).value_or(nullptr);
}

std::vector<std::shared_ptr<BudgetGroup>> BudgetBook::list_groups() const {
    // The list shares ownership, so its groups stay valid even if they are removed from the map
    // meanwhile.
    std::vector<std::shared_ptr<BudgetGroup>> out;
    groups_.for_each([&](const BudgetGroupId&, const std::shared_ptr<BudgetGroup>& g) { out.push_back(g); });
    return out;
}

void BudgetBook::remove_group_if_unused(const BudgetGroupId& id) {
    // The table counts each group's live members as processes join, leave
    // and terminate; no process can join while the count is read.
    std::optional<std::shared_ptr<BudgetGroup>> removed =
        processes_.if_no_live_members(id, [&] { return groups_.remove(id); });
    // If the group was not taken out, its owner and label entries must stay, since both are still
    // needed to find and record it.
    if (!removed) return;
    private_groups_.remove(id);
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
    // Spent totals are tested before the rate limits, going from session to user to group, so a
    // process whose total is used up is told so even if a bucket is empty as well.
    if (own.exhausted()) return {BudgetGate::Exhausted{BudgetLevel::Session, own.spent_total, *own.max_total}};

    auto group = snap->group ? this->group(*snap->group) : nullptr;
    if (!group) return {BudgetGate::Proceed{}};

    auto user = sessions_.user_of(pid);
    if (group->per_user()) {
        auto ub = group->user_budget(user);
        if (ub && ub->exhausted()) return {BudgetGate::Exhausted{BudgetLevel::User, ub->spent_total, *ub->max_total}};
    }
    // One copy serves both the test and the reported numbers, so they agree even if another charge
    // lands in between.
    Budget gb = group->budget();
    if (gb.exhausted()) return {BudgetGate::Exhausted{BudgetLevel::Group, gb.spent_total, *gb.max_total}};

    // A bucket must hold one whole unit: 0.4 available is reported as rate limited, 1.0 passes.
    if (own.bucket.available() < 1.0) return {BudgetGate::RateLimited{own.bucket.capacity, own.bucket.available()}};
    if (group->per_user()) {
        auto avail = group->user_available(user);
        if (avail && *avail < 1.0) return {BudgetGate::RateLimited{group->per_user()->bucket.capacity, *avail}};
    }
    auto [avail, cap] = group->available();
    if (avail < 1.0) return {BudgetGate::RateLimited{static_cast<std::uint32_t>(cap), avail}};
    return {BudgetGate::Proceed{}};
}

// Tests the amount n against the process's own limits and then its group's. It works on a copy of
// the process's budget, so nothing is charged to the process here. An unknown process is refused.
bool BudgetBook::check(const Pid& pid, std::uint32_t n) {
    struct Snapshot {
        Budget budget;
        std::optional<BudgetGroupId> group;
    };
    auto snap = processes_.with_shared(pid, [](const Process& p) { return Snapshot{p.budget, p.budget_group}; });
    if (!snap) return false;
    const Budget& b = snap->budget;
    // Reaching the total exactly is allowed: with 900 spent of 1000, an n of 100 passes and 101 is
    // refused. The sum is made in 64 bits, so it does not wrap at the 32-bit limit.
    if (n > b.max_per_turn || (b.max_total && static_cast<std::uint64_t>(b.spent_total) + n > *b.max_total) ||
        b.bucket.available() < static_cast<double>(n)) {
        log::debug(kKernelLogTarget, "per-process budget exhausted", {{"pid", pid.short_str()}});
        return false;
    }
    // The group is asked last, so an amount the process itself cannot cover never gets to
    // try_admit.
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

// The smallest of the process's, the group's and the user account's limits wins: 4000, 3000 and
// 2000 give 2000. An empty result means the process is unknown.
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

// The name is looked up without its outer blanks. A missing, blank or unlisted name gets the
// default, so there is always a price to return.
Pricing BudgetBook::pricing_for_model(const std::optional<std::string>& name) const {
    if (name) {
        auto trimmed = std::string(util::trim_unicode(*name));
        if (!trimmed.empty() && !pricing_.empty())
            if (auto it = pricing_.find(trimmed); it != pricing_.end()) return it->second;
    }
    return default_pricing_;
}

Pricing BudgetBook::pricing_for_pid(const Pid& pid) const {
    // There are two layers of optional: the outer is empty if the process is not in the table, the
    // inner if it has no model set. Both end at the default price.
    auto pinned = processes_.with_shared(pid, [](const Process& p) { return p.model_config; });
    return pricing_for_model(pinned ? *pinned : std::nullopt);
}

}  // namespace corvane
