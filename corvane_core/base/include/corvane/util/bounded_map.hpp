#pragma once
// A map with a cap on its entries and an expiry per entry, for stores that
// outside requests fill: the least recently used entry goes when the cap is
// reached, and an expired entry is gone when it is next looked up. Locked
// inside for one operation at a time.
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "corvane/platform/clock.hpp"

namespace corvane::util {

template <class V>
class BoundedMap {
public:
    explicit BoundedMap(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // Inserts or replaces; the entry expires `ttl` from now.
    void put(const std::string& key, V value, std::chrono::steady_clock::duration ttl) {
        const auto expires = platform::mono_now() + ttl;
        std::lock_guard lock(mu_);
        if (auto it = index_.find(key); it != index_.end()) order_.erase(it->second);
        order_.push_front(Entry{key, std::move(value), expires});
        index_[key] = order_.begin();
        while (order_.size() > capacity_) {
            index_.erase(order_.back().key);
            order_.pop_back();
        }
    }

    // A copy of a live entry (which becomes the most recently used one).
    std::optional<V> get(const std::string& key) {
        const auto now = platform::mono_now();
        std::lock_guard lock(mu_);
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        if (it->second->expires <= now) {
            order_.erase(it->second);
            index_.erase(it);
            return std::nullopt;
        }
        order_.splice(order_.begin(), order_, it->second);
        return it->second->value;
    }

    std::size_t size() const {
        std::lock_guard lock(mu_);
        return order_.size();
    }

    void clear() {
        std::lock_guard lock(mu_);
        index_.clear();
        order_.clear();
    }

private:
    struct Entry {
        std::string key;
        V value;
        corvane::platform::MonoInstant expires;
    };
    const std::size_t capacity_;
    mutable std::mutex mu_;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

}  // namespace corvane::util
