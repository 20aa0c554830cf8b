// Terminated processes leaving the process table: what a long-running server
// keeps of a finished conversation is in its stores (events, messages,
// session history), so the table keeps a terminated process only for a while
// and only as many of them as the cap allows.
#include <unordered_set>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/log/log.hpp"

namespace corvane {

namespace {

// Parent links are followed this far up when looking for a live session.
constexpr std::size_t kMaxAncestors = 64;

}  // namespace

Kernel& Kernel::with_terminated_retention(std::chrono::seconds retention, std::size_t cap) {
    terminated_retention_ = retention;
    terminated_cap_ = cap;
    return *this;
}

std::optional<std::size_t> Kernel::evictable(const Pid& pid) const {
    struct Facts {
        bool terminated = false;
        std::optional<Pid> parent;
        std::vector<Pid> children;
    };
    auto facts = processes_.with_shared(
        pid, [](const Process& p) { return Facts{p.state.is_terminated(), p.parent, p.children.to_vector()}; });
    if (!facts || !facts->terminated || processes_.held(pid)) return std::nullopt;
    // Its session, or the session of the tree it is part of, has ended.
    std::unordered_set<Pid> seen{pid};
    if (sessions_->session_of_pid(pid)) return std::nullopt;
    std::optional<Pid> up = facts->parent;
    while (up && seen.size() <= kMaxAncestors && seen.insert(*up).second) {
        if (sessions_->session_of_pid(*up)) return std::nullopt;
        up = processes_.with_shared(*up, [](const Process& p) { return p.parent; }).value_or(std::nullopt);
    }
    // No live process has it as its parent.
    for (const Pid& child : facts->children) {
        auto state = processes_.with_shared(child, [](const Process& p) { return p.state.is_terminated(); });
        if (state && !*state) return std::nullopt;
    }
    return facts->children.size();
}

std::size_t Kernel::evict_due(bool deferred_too) {
    auto due = processes_.take_due(platform::mono_now(), terminated_retention_, terminated_cap_, deferred_too);
    std::vector<ProcessTable::Ended> kept;
    std::size_t removed = 0;
    for (const auto& ended : due) {
        auto children = evictable(ended.pid);
        auto verdict = children ? processes_.evict(ended, *children) : ProcessTable::Eviction::Kept;
        if (verdict == ProcessTable::Eviction::Kept && !processes_.still_ended(ended))
            verdict = ProcessTable::Eviction::Gone;
        switch (verdict) {
            case ProcessTable::Eviction::Removed:
                event_channels_.remove(ended.pid);
                ++removed;
                break;
            case ProcessTable::Eviction::Kept: kept.push_back(ended); break;
            case ProcessTable::Eviction::Gone: break;
        }
    }
    processes_.defer(std::move(kept));
    return removed;
}

std::size_t Kernel::evict_terminated() {
    std::size_t removed = evict_due(true);
    if (removed > 0)
        log::debug(kKernelLogTarget, "evicted terminated processes",
                   {{"count", removed}, {"terminated_left", processes_.terminated_count()}});
    return removed;
}

void Kernel::trim_terminated() {
    // Only the queue of endings, not the deferred ones: a termination costs a
    // bounded amount of work however many processes must stay for now.
    if (processes_.terminated_count() > terminated_cap_) evict_due(false);
}

}  // namespace corvane
