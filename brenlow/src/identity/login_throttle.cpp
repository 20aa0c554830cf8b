#include <algorithm>

#include "brenlow/identity/login.hpp"

namespace brenlow::identity {

using corvane::platform::MonoDuration;
using corvane::platform::MonoInstant;

MonoDuration LoginThrottle::wait_for(const std::string& address) const {
    const MonoInstant now = corvane::platform::mono_now();
    std::lock_guard lock(mu_);
    auto it = entries_.find(address);
    if (it == entries_.end() || it->second.heard_again <= now) return MonoDuration::zero();
    return it->second.heard_again - now;
}

void LoginThrottle::failed(const std::string& address) {
    const MonoInstant now = corvane::platform::mono_now();
    std::lock_guard lock(mu_);
    if (entries_.size() >= kMaxAddresses && !entries_.contains(address)) forget_stale(now);
    Entry& entry = entries_[address];
    entry.failures += 1;
    if (entry.failures < kFreeFailures) return;
    const unsigned doublings = std::min(entry.failures - kFreeFailures, 16u);
    const MonoDuration wait = std::min<MonoDuration>(kFirstWait * (1u << doublings), kLongestWait);
    entry.heard_again = now + wait;
}

void LoginThrottle::succeeded(const std::string& address) {
    std::lock_guard lock(mu_);
    entries_.erase(address);
}

void LoginThrottle::forget_stale(MonoInstant now) {
    std::erase_if(entries_, [now](const auto& item) { return item.second.heard_again + kLongestWait <= now; });
}

}  // namespace brenlow::identity
