/*
 * Keeps one process-wide table of callbacks that give up idle descriptors: a holder's constructor
 * enters its callback under a fresh key, its destructor takes it out, and release_idle_descriptors
 * runs those present. One mutex guards the table and stays locked while the callbacks run, so a
 * callback must not create or destroy a holder.
 */
#include "corvane/platform/idle_descriptors.hpp"

#include <map>
#include <mutex>

namespace corvane::platform {

namespace {

struct IdleHolderRegistry {
    std::mutex mu;
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::function<void()>> holders;
};

IdleHolderRegistry& idle_holders() {
    // Never destroyed: holders may go away while the program ends.
    static auto* r = new IdleHolderRegistry;
    return *r;
}

}  // namespace

IdleDescriptorHolder::IdleDescriptorHolder(std::function<void()> release) {
    auto& r = idle_holders();
    std::lock_guard lock(r.mu);
    key_ = r.next++;
    r.holders.emplace(key_, std::move(release));
}

IdleDescriptorHolder::~IdleDescriptorHolder() {
    std::function<void()> dropped;  // destroyed after unlocking
    auto& r = idle_holders();
    std::lock_guard lock(r.mu);
    auto it = r.holders.find(key_);
    if (it == r.holders.end()) return;
    dropped = std::move(it->second);
    r.holders.erase(it);
}

std::size_t release_idle_descriptors() {
    auto& r = idle_holders();
    std::lock_guard lock(r.mu);
    for (auto& [key, release] : r.holders) release();
    // Counts the callbacks run, not the descriptors they gave up.
    return r.holders.size();
}

}  // namespace corvane::platform
