/*
 * Holds the processes by pid, together with indexes by creation, id, name and budget group and a
 * queue of endings. Each entry remembers what the indexes last recorded for it, so a change is
 * found by comparing the two. Eviction takes several calls: take_due hands out endings, evict
 * checks each against its entry and removes it, and defer takes back those the caller keeps. An
 * entry's lock is taken before the index lock or the hold counts' lock, never after them, and that
 * order must stay to avoid a deadlock.
 */
#include "corvane/kernel/process_table.hpp"

#include <algorithm>

namespace corvane {

namespace detail {

// How many holds each held process has; a leaf lock (nothing is locked under it).
struct HoldCounts {
    mutable std::mutex mu;
    std::unordered_map<Pid, std::uint32_t> counts;

    void acquire(const Pid& pid) {
        std::lock_guard lock(mu);
        ++counts[pid];
    }
    void release(const Pid& pid) {
        std::lock_guard lock(mu);
        auto it = counts.find(pid);
        if (it == counts.end()) return;
        // Dropping the key at zero lets held() test for presence alone. After two acquires and one
        // release the count is 1 and the process is still held.
        if (--it->second == 0) counts.erase(it);
    }
    bool held(const Pid& pid) const {
        std::lock_guard lock(mu);
        return counts.contains(pid);
    }
};

}  // namespace detail

// Stands for one count that hold() has already made; the destructor gives it back. Copying is
// deleted so that one acquire is matched by one release, and the shared pointer keeps the counts
// alive even if the token outlives the table.
struct ProcessHold::Token {
    Token(std::shared_ptr<detail::HoldCounts> c, Pid p) : counts(std::move(c)), pid(p) {}
    ~Token() { counts->release(pid); }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    std::shared_ptr<detail::HoldCounts> counts;
    Pid pid;
};

namespace {

// The group a process counts for: its group while it is not terminated.
std::optional<BudgetGroupId> membership(const Process& p) {
    if (p.state.is_terminated()) return std::nullopt;
    return p.budget_group;
}

// The bytes of the id that begins with `prefix` (a prefix of the hyphenated
// lower-case form), the rest zero; nothing when no id can begin with it.
std::optional<Uuid::Bytes> lowest_id_with(std::string_view prefix) {
    static constexpr std::string_view kLayout = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (prefix.size() > kLayout.size()) return std::nullopt;
    Uuid::Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = prefix[i];
        // A hyphen takes up a place in the prefix but no nibble, so it must stand exactly where
        // the layout has one.
        if (kLayout[i] == '-') {
            if (c != '-') return std::nullopt;
            continue;
        }
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        // Upper-case digits end here too, so the prefix "A3" finds nothing.
        if (v < 0) return std::nullopt;
        auto& byte = bytes[nibble / 2];
        // Even nibbles fill the high half of a byte, odd ones the low half: "a3f" gives 0xa3, then
        // 0xf0.
        byte = static_cast<std::uint8_t>(byte | (nibble % 2 == 0 ? v << 4 : v));
        ++nibble;
    }
    return bytes;
}

}  // namespace

ProcessTable::ProcessTable() : holds_(std::make_shared<detail::HoldCounts>()) {}

void ProcessTable::insert(Process process) {
    const Pid pid = process.pid;
    map_.get_or_insert_with(
        pid, [&] { return Entry(std::move(process)); },
        [&](Entry& e) {
            // A created number of 0 marks an entry not indexed yet, so a pid already in the table
            // is not indexed twice.
            if (e.created == 0) index_new(pid, e);
        });
}

void ProcessTable::index_new(const Pid& pid, Entry& e) {
    std::lock_guard lock(index_mu_);
    // Counted up before use, so that no indexed entry gets the number 0. An entry inserted already
    // terminated is queued as an ending straight away.
    e.created = ++made_;
    by_made_.emplace(e.created, pid);
    by_id_.emplace(pid, e.created);
    e.name = e.process.name;
    by_name_[e.name].push_back(pid);
    e.member_of = membership(e.process);
    if (e.member_of) join(*e.member_of);
    if (e.process.state.is_terminated()) {
        e.ended = ++endings_;
        ended_.push_back(Ended{pid, e.ended, platform::mono_now()});
        ++terminated_;
    }
}

// Brings the indexes in line after the entry's process has changed. The entry is read before
// index_mu_ is taken, so the caller must have it to itself; when name, group and ending are
// unchanged, the index lock is not touched at all.
void ProcessTable::note(Entry& e) {
    const Process& p = e.process;
    const bool terminated = p.state.is_terminated();
    const std::optional<BudgetGroupId> member = membership(p);
    const bool ended_changed = terminated != (e.ended != 0);
    if (member == e.member_of && !ended_changed && p.name == e.name) return;
    std::lock_guard lock(index_mu_);
    if (member != e.member_of) {
        if (e.member_of) leave(*e.member_of);
        if (member) join(*member);
        e.member_of = member;
    }
    if (ended_changed) {
        if (terminated) {
            // Each ending gets a new number. A process that ended as 4, was made ready and ended
            // again as 7 is queued twice, and only 7 matches its entry.
            e.ended = ++endings_;
            ended_.push_back(Ended{p.pid, e.ended, platform::mono_now()});
            ++terminated_;
        } else {
            // Made ready again: its queued ending is stale and dropped when met.
            e.ended = 0;
            --terminated_;
        }
    }
    if (p.name != e.name) {
        // Needs the old name, so it must run before e.name is overwritten.
        unindex_name(e.name, p.pid);
        e.name = p.name;
        by_name_[e.name].push_back(p.pid);
    }
}

void ProcessTable::unindex_name(const std::string& name, const Pid& pid) {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return;
    std::erase(it->second, pid);
    if (it->second.empty()) by_name_.erase(it);
}

void ProcessTable::join(const BudgetGroupId& group) { ++members_[group]; }

void ProcessTable::leave(const BudgetGroupId& group) {
    auto it = members_.find(group);
    if (it == members_.end()) return;
    if (--it->second == 0) members_.erase(it);
}

std::size_t ProcessTable::size() const {
    std::lock_guard lock(index_mu_);
    return by_made_.size();
}

std::vector<Pid> ProcessTable::keys() const {
    std::lock_guard lock(index_mu_);
    std::vector<Pid> out;
    out.reserve(by_made_.size());
    for (const auto& [made, pid] : by_made_) out.push_back(pid);
    return out;
}

std::vector<Pid> ProcessTable::named(const std::string& name) const {
    std::lock_guard lock(index_mu_);
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return {};
    return it->second;
}

std::vector<Pid> ProcessTable::with_id_prefix(std::string_view prefix) const {
    auto lowest = lowest_id_with(prefix);
    if (!lowest) return {};
    std::vector<Pid> out;
    std::lock_guard lock(index_mu_);
    // Ids with a common prefix lie next to each other in by_id_, so the walk starts at the lowest
    // possible one and stops at the first mismatch. An empty prefix matches every process.
    for (auto it = by_id_.lower_bound(Pid(Uuid(*lowest))); it != by_id_.end(); ++it) {
        if (!it->first.hyphenated().starts_with(prefix)) break;
        out.push_back(it->first);
    }
    return out;
}

std::size_t ProcessTable::live_members(const BudgetGroupId& group) const {
    std::lock_guard lock(index_mu_);
    auto it = members_.find(group);
    return it == members_.end() ? 0 : it->second;
}

std::size_t ProcessTable::terminated_count() const {
    std::lock_guard lock(index_mu_);
    return terminated_;
}

ProcessHold ProcessTable::hold(const Pid& pid) const {
    // Counted under the entry's lock, so that an eviction either sees the
    // hold or has removed the process before it is taken.
    if (!map_.with_shared(pid, [&](const Entry&) { holds_->acquire(pid); })) return ProcessHold(pid);
    return ProcessHold(pid, std::make_shared<const ProcessHold::Token>(holds_, pid));
}

bool ProcessTable::held(const Pid& pid) const { return holds_->held(pid); }

// Takes out the endings that are older than the retention or in excess of the cap. With 12
// terminated and a cap of 10, the first two go whatever their age and the rest only by age. The
// processes themselves stay in the table until evict is called.
std::vector<ProcessTable::Ended> ProcessTable::take_due(platform::MonoInstant now, platform::MonoDuration retention,
                                                        std::size_t cap, bool deferred_too) {
    std::lock_guard lock(index_mu_);
    std::vector<Ended> out;
    std::size_t over = terminated_ > cap ? terminated_ - cap : 0;
    auto due = [&](const Ended& e) { return over > 0 || now - e.at >= retention; };
    auto take = [&](const Ended& e) {
        out.push_back(e);
        if (over > 0) --over;
    };
    if (deferred_too) {
        // The deferred ones ended before every process still queued.
        std::vector<Ended> still;
        for (const auto& e : deferred_) {
            if (due(e))
                take(e);
            else
                still.push_back(e);
        }
        deferred_.swap(still);
    }
    // Endings are queued in time order, so once the front one is not due, none behind it is due by
    // age either.
    while (!ended_.empty() && due(ended_.front())) {
        take(ended_.front());
        ended_.pop_front();
    }
    return out;
}

// These are looked at again only by a take_due call with deferred_too set.
void ProcessTable::defer(std::vector<Ended> kept) {
    if (kept.empty()) return;
    std::lock_guard lock(index_mu_);
    deferred_.insert(deferred_.end(), kept.begin(), kept.end());
}

bool ProcessTable::still_ended(const Ended& ended) const {
    // False also when the process has left the table.
    return map_.with_shared(ended.pid, [&](const Entry& e) { return e.ended == ended.seq; }).value_or(false);
}

// `children` is the number of children the caller counted; another number now means the list has
// changed, and the process is kept. Gone covers both a pid no longer in the table and an ending
// number that no longer matches.
ProcessTable::Eviction ProcessTable::evict(const Ended& ended, std::size_t children) {
    Eviction verdict = Eviction::Gone;
    std::optional<Entry> removed = map_.remove_when(ended.pid, [&](Entry& e) {
        if (e.ended != ended.seq) return false;  // made ready again since
        if (e.process.children.size() != children || holds_->held(ended.pid)) {
            verdict = Eviction::Kept;
            return false;
        }
        // The indexes are cleared while the entry is still locked, so no other change to this
        // entry can come between the two removals.
        std::lock_guard lock(index_mu_);
        by_made_.erase(e.created);
        by_id_.erase(ended.pid);
        unindex_name(e.name, ended.pid);
        if (e.member_of) leave(*e.member_of);
        --terminated_;
        verdict = Eviction::Removed;
        return true;
    });
    // Its parent lists it no more (taken after the child's lock is let go,
    // one entry lock at a time).
    if (removed && removed->process.parent)
        map_.with(*removed->process.parent, [&](Entry& e) { e.process.children.remove(ended.pid); });
    return verdict;  // the removed process is released here, outside every lock
}

}  // namespace corvane
