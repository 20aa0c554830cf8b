#pragma once
// The kernel's process table: every process by pid, plus what the kernel asks
// of the table on every session, turn or request, kept up to date as entries
// change so that no such question walks the whole table:
//  - the live members of each budget group (a terminated process is none),
//  - the processes of each name, and every process, in the order they were made,
//  - the terminated processes in the order they ended (eviction, oldest first),
//  - the holds that running work keeps on a process.
//
// Entries are reached, as in ShardedMap, only through short synchronous
// callbacks under the entry's shard lock; after a writer's callback the table
// notes what it changed (state, budget group, name) in its indexes. The
// indexes sit behind one mutex that is only taken, under a shard lock, when
// one of those changes, never while a callback runs.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvane/async/sharded_map.hpp"
#include "corvane/kernel/process.hpp"
#include "corvane/platform/clock.hpp"

namespace corvane {

namespace detail {
struct HoldCounts;
}

// Keeps a process in the table while running work uses it (a turn, a turn's
// driver, a workflow run, a stored continuation, a benchmark run): a held
// process is never evicted. Copies share the one hold, which ends with the
// last copy.
class ProcessHold {
public:
    ProcessHold() = default;
    // A hold that keeps nothing: the process was not in the table.
    explicit ProcessHold(Pid pid) : pid_(pid) {}

    const Pid& pid() const { return pid_; }
    bool held() const { return token_ != nullptr; }

private:
    friend class ProcessTable;
    struct Token;
    ProcessHold(Pid pid, std::shared_ptr<const Token> token) : pid_(pid), token_(std::move(token)) {}

    Pid pid_;
    std::shared_ptr<const Token> token_;
};

class ProcessTable {
public:
    // A terminated process in the order of endings: `seq` tells this ending
    // from a later one of the same process (after it was made ready again).
    struct Ended {
        Pid pid;
        std::uint64_t seq = 0;
        platform::MonoInstant at;
    };
    enum class Eviction { Removed, Kept, Gone };

    ProcessTable();
    ProcessTable(const ProcessTable&) = delete;
    ProcessTable& operator=(const ProcessTable&) = delete;

    // Inserts a process under its (new) pid.
    void insert(Process process);

    // f(Process&) under the entry's exclusive lock, then the bookkeeping of
    // what it changed. Results as ShardedMap::with.
    template <class F>
    auto with(const Pid& pid, F&& f) {
        using R = std::invoke_result_t<F, Process&>;
        return map_.with(pid, [&](Entry& e) {
            Noted noted{*this, e};
            if constexpr (std::is_void_v<R>) {
                std::invoke(std::forward<F>(f), e.process);
            } else {
                return R(std::invoke(std::forward<F>(f), e.process));
            }
        });
    }
    // f(const Process&) under the entry's shared lock.
    template <class F>
    auto with_shared(const Pid& pid, F&& f) const {
        return map_.with_shared(pid, [&](const Entry& e) { return std::invoke(std::forward<F>(f), e.process); });
    }
    bool contains(const Pid& pid) const { return map_.contains(pid); }
    std::size_t size() const;

    // Every pid, in the order the processes were made.
    std::vector<Pid> keys() const;
    // The processes whose name is `name`, in the order they were made.
    std::vector<Pid> named(const std::string& name) const;
    // The processes whose 36-character hyphenated lower-case id begins with `prefix`.
    std::vector<Pid> with_id_prefix(std::string_view prefix) const;

    // Processes linked to the group that are not terminated.
    std::size_t live_members(const BudgetGroupId& group) const;
    // Runs `f` when the group has no live member, while none can join it;
    // otherwise gives a default result.
    template <class F>
    std::invoke_result_t<F> if_no_live_members(const BudgetGroupId& group, F&& f) {
        std::lock_guard lock(index_mu_);
        if (auto it = members_.find(group); it != members_.end() && it->second > 0) return {};
        return std::invoke(std::forward<F>(f));
    }
    std::size_t terminated_count() const;

    // A hold on the process; one that keeps nothing when it is not in the table.
    ProcessHold hold(const Pid& pid) const;
    bool held(const Pid& pid) const;

    // Takes the terminated processes that are due to go: those that ended at
    // least `retention` ago, and the oldest beyond `cap` terminated ones.
    // With `deferred_too`, those deferred before are asked again first.
    std::vector<Ended> take_due(platform::MonoInstant now, platform::MonoDuration retention, std::size_t cap,
                                bool deferred_too);
    // Due processes that must stay for now: asked again by the next take_due
    // that takes the deferred ones.
    void defer(std::vector<Ended> kept);
    // Whether the process is still in the table, terminated by that ending.
    bool still_ended(const Ended& ended) const;
    // Removes the process when it is still terminated by that ending, nobody
    // holds it and it has `children` children (the number its caller checked),
    // and takes it out of its parent's children. Kept: it stays for now; Gone:
    // it was made ready again or left already.
    Eviction evict(const Ended& ended, std::size_t children);

private:
    struct Entry {
        explicit Entry(Process p) : process(std::move(p)) {}
        Process process;
        std::uint64_t created = 0;               // its place in the order of making; 0 until indexed
        std::string name;                        // the name it is indexed under
        std::optional<BudgetGroupId> member_of;  // the group that counts it as a live member
        std::uint64_t ended = 0;                 // the seq of its ending; 0 while not terminated
    };
    // Notes a writer's changes when it goes out of scope (also when the callback throws).
    struct Noted {
        ProcessTable& table;
        Entry& entry;
        ~Noted() { table.note(entry); }
    };

    void note(Entry& e);
    void index_new(const Pid& pid, Entry& e);
    // Under index_mu_.
    void unindex_name(const std::string& name, const Pid& pid);
    void join(const BudgetGroupId& group);
    void leave(const BudgetGroupId& group);

    async::ShardedMap<Pid, Entry> map_;
    std::shared_ptr<detail::HoldCounts> holds_;

    mutable std::mutex index_mu_;
    std::uint64_t made_ = 0;
    std::uint64_t endings_ = 0;
    std::map<std::uint64_t, Pid> by_made_;
    std::map<Pid, std::uint64_t> by_id_;
    std::unordered_map<std::string, std::vector<Pid>> by_name_;
    std::unordered_map<BudgetGroupId, std::size_t> members_;
    std::deque<Ended> ended_;
    std::vector<Ended> deferred_;
    std::size_t terminated_ = 0;
};

}  // namespace corvane
