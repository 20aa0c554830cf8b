#include "corvane/util/key_hashes.hpp"

#include <algorithm>
#include <functional>

namespace corvane::util {
namespace {

// The recent hashes are folded into the sorted ones once they are this many
// and an eighth of them: a key costs its eight bytes and a few more for the
// few recent ones, and each merge is paid for by the adds before it.
std::size_t merge_at(std::size_t sorted) { return std::max<std::size_t>(4096, sorted / 8); }

}  // namespace

std::uint64_t KeyHashes::hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

void KeyHashes::add_hash(std::uint64_t h) {
    std::lock_guard lock(mu_);
    if (std::binary_search(sorted_.begin(), sorted_.end(), h)) return;
    recent_.insert(h);
    if (recent_.size() >= merge_at(sorted_.size())) merge_recent();
}

void KeyHashes::add_all(std::vector<std::uint64_t> hashes) {
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    std::lock_guard lock(mu_);
    std::vector<std::uint64_t> merged;
    merged.reserve(sorted_.size() + hashes.size());
    std::set_union(sorted_.begin(), sorted_.end(), hashes.begin(), hashes.end(), std::back_inserter(merged));
    sorted_ = std::move(merged);
    sorted_.shrink_to_fit();
    for (auto it = recent_.begin(); it != recent_.end();)
        it = std::binary_search(sorted_.begin(), sorted_.end(), *it) ? recent_.erase(it) : std::next(it);
}

bool KeyHashes::may_hold(std::string_view key) const {
    const std::uint64_t h = hash(key);
    std::lock_guard lock(mu_);
    return recent_.contains(h) || std::binary_search(sorted_.begin(), sorted_.end(), h);
}

std::size_t KeyHashes::size() const {
    std::lock_guard lock(mu_);
    return sorted_.size() + recent_.size();
}

void KeyHashes::merge_recent() {
    std::vector<std::uint64_t> added(recent_.begin(), recent_.end());
    std::sort(added.begin(), added.end());
    std::vector<std::uint64_t> merged;
    merged.reserve(sorted_.size() + added.size());
    std::merge(sorted_.begin(), sorted_.end(), added.begin(), added.end(), std::back_inserter(merged));
    sorted_ = std::move(merged);
    recent_.clear();
}

}  // namespace corvane::util
