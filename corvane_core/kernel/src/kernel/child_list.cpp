#include "corvane/kernel/child_list.hpp"

#include <algorithm>

namespace corvane {

namespace {

// Removed places are reclaimed once they outnumber the children and this.
constexpr std::size_t kFewRemoved = 16;

}  // namespace

bool ChildList::add(const Pid& pid) {
    if (!index_.try_emplace(pid, slots_.size()).second) return false;
    slots_.emplace_back(pid);
    return true;
}

bool ChildList::remove(const Pid& pid) {
    auto it = index_.find(pid);
    if (it == index_.end()) return false;
    slots_[it->second].reset();
    index_.erase(it);
    // The last place always holds a child, so that back() is one.
    while (!slots_.empty() && !slots_.back()) slots_.pop_back();
    const std::size_t removed = slots_.size() - index_.size();
    if (removed > kFewRemoved && removed > index_.size()) compact();
    return true;
}

void ChildList::compact() {
    Slots kept;
    kept.reserve(index_.size());
    for (auto& slot : slots_) {
        if (!slot) continue;
        index_[*slot] = kept.size();
        kept.push_back(std::move(slot));
    }
    slots_.swap(kept);
}

bool operator==(const ChildList& a, const ChildList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const ChildList& a, const std::vector<Pid>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace corvane
