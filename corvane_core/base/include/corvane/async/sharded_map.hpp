#pragma once
// ShardedMap<K, V>: a concurrent hash map split into shards, each an
// std::unordered_map behind its own std::shared_mutex.
//
// Entries are only reachable through synchronous callbacks that run under the
// shard's lock, and a callback may not return a boost::asio::awaitable (checked
// at compile time), so an entry lock can never be held across a suspension
// point. Reads hand out copies.
//
// Callbacks must be short and must not call back into the same map: shard
// locks are not re-entrant and doing so deadlocks (or, for the whole-map
// visitors, can deadlock against another thread).

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::async {

namespace detail {

template <class R>
struct is_awaitable : std::false_type {};
template <class U, class Executor>
struct is_awaitable<boost::asio::awaitable<U, Executor>> : std::true_type {};

template <class R>
inline constexpr bool is_awaitable_v = is_awaitable<std::remove_cvref_t<R>>::value;

template <class F, class... Args>
using checked_result_t = std::invoke_result_t<F, Args...>;

template <class F, class... Args>
constexpr void check_sync_callback() {
    static_assert(std::is_invocable_v<F, Args...>, "callback has the wrong signature for this ShardedMap operation");
    static_assert(!is_awaitable_v<std::invoke_result_t<F, Args...>>,
                  "ShardedMap callbacks run under a shard lock and must be synchronous: "
                  "do not return an awaitable (copy the value out and co_await afterwards)");
}

}  // namespace detail

template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class ShardedMap {
public:
    using key_type = K;
    using mapped_type = V;
    using map_type = std::unordered_map<K, V, Hash, KeyEqual>;

    static constexpr std::size_t kDefaultShards = 16;

    // `shards` is rounded up to a power of two (at least 1).
    explicit ShardedMap(std::size_t shards = kDefaultShards) : shard_count_(round_up(shards)) {
        shards_ = std::make_unique<Shard[]>(shard_count_);
        while ((std::size_t{1} << shift_bits_) < shard_count_) {
            ++shift_bits_;
        }
    }

    ShardedMap(const ShardedMap&) = delete;
    ShardedMap& operator=(const ShardedMap&) = delete;

    std::size_t shard_count() const noexcept { return shard_count_; }

    // Inserts or replaces; returns the previous value, if any.
    std::optional<V> insert(K key, V value) {
        Shard& s = shard_for(key);
        std::optional<V> previous;
        std::unique_lock lock(s.mutex);
        auto [it, inserted] = s.map.try_emplace(std::move(key), std::move(value));
        if (!inserted) {
            // try_emplace left `value` untouched.
            previous.emplace(std::move(it->second));
            it->second = std::move(value);
        }
        return previous;
    }

    // Inserts only when the key is absent. Returns whether it inserted.
    bool try_insert(K key, V value) {
        Shard& s = shard_for(key);
        std::unique_lock lock(s.mutex);
        return s.map.try_emplace(std::move(key), std::move(value)).second;
    }

    std::optional<V> remove(const K& key) {
        Shard& s = shard_for(key);
        std::optional<V> removed;
        std::unique_lock lock(s.mutex);
        auto it = s.map.find(key);
        if (it == s.map.end()) {
            return removed;
        }
        removed.emplace(std::move(it->second));
        s.map.erase(it);
        return removed;
    }

    // Removes the entry of `key` when pred(V&), asked under the shard's
    // exclusive lock, is true; the removed value, or nothing.
    template <class Pred>
    std::optional<V> remove_when(const K& key, Pred&& pred) {
        detail::check_sync_callback<Pred, V&>();
        Shard& s = shard_for(key);
        std::optional<V> removed;
        std::unique_lock lock(s.mutex);
        auto it = s.map.find(key);
        if (it == s.map.end() || !std::invoke(std::forward<Pred>(pred), it->second)) {
            return removed;
        }
        removed.emplace(std::move(it->second));
        s.map.erase(it);
        return removed;
    }

    // A copy of the value.
    std::optional<V> get(const K& key) const {
        const Shard& s = shard_for(key);
        std::shared_lock lock(s.mutex);
        auto it = s.map.find(key);
        if (it == s.map.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    bool contains(const K& key) const {
        const Shard& s = shard_for(key);
        std::shared_lock lock(s.mutex);
        return s.map.find(key) != s.map.end();
    }

    // Calls f(V&) under the shard's exclusive lock. Returns std::optional of
    // f's result (bool when f returns void): empty/false when the key is absent.
    template <class F>
    auto with(const K& key, F&& f) {
        detail::check_sync_callback<F, V&>();
        using R = std::invoke_result_t<F, V&>;
        static_assert(!std::is_reference_v<R>, "do not return references out of the shard lock");
        Shard& s = shard_for(key);
        std::unique_lock lock(s.mutex);
        auto it = s.map.find(key);
        if constexpr (std::is_void_v<R>) {
            if (it == s.map.end()) {
                return false;
            }
            std::invoke(std::forward<F>(f), it->second);
            return true;
        } else {
            if (it == s.map.end()) {
                return std::optional<R>();
            }
            return std::optional<R>(std::invoke(std::forward<F>(f), it->second));
        }
    }

    // Like with(), under a shared lock, with const V&.
    template <class F>
    auto with_shared(const K& key, F&& f) const {
        detail::check_sync_callback<F, const V&>();
        using R = std::invoke_result_t<F, const V&>;
        static_assert(!std::is_reference_v<R>, "do not return references out of the shard lock");
        const Shard& s = shard_for(key);
        std::shared_lock lock(s.mutex);
        auto it = s.map.find(key);
        if constexpr (std::is_void_v<R>) {
            if (it == s.map.end()) {
                return false;
            }
            std::invoke(std::forward<F>(f), std::as_const(it->second));
            return true;
        } else {
            if (it == s.map.end()) {
                return std::optional<R>();
            }
            return std::optional<R>(std::invoke(std::forward<F>(f), std::as_const(it->second)));
        }
    }

    // Under the shard's exclusive lock: inserts make() when the key is absent,
    // then returns use(V&).
    template <class Make, class Use>
    auto get_or_insert_with(const K& key, Make&& make, Use&& use) {
        detail::check_sync_callback<Make>();
        detail::check_sync_callback<Use, V&>();
        using R = std::invoke_result_t<Use, V&>;
        static_assert(!std::is_reference_v<R>, "do not return references out of the shard lock");
        Shard& s = shard_for(key);
        std::unique_lock lock(s.mutex);
        auto it = s.map.find(key);
        if (it == s.map.end()) {
            it = s.map.emplace(key, std::invoke(std::forward<Make>(make))).first;
        }
        return std::invoke(std::forward<Use>(use), it->second);
    }

    // Visits every entry as f(const K&, const V&), one shard at a time under
    // its shared lock. Entries added or removed meanwhile in other shards may
    // or may not be seen.
    template <class F>
    void for_each(F&& f) const {
        detail::check_sync_callback<F&, const K&, const V&>();
        for (std::size_t i = 0; i < shard_count_; ++i) {
            const Shard& s = shards_[i];
            std::shared_lock lock(s.mutex);
            for (const auto& [k, v] : s.map) {
                f(k, v);
            }
        }
    }

    // Visits every entry as f(const K&, V&), one shard at a time under its
    // exclusive lock.
    template <class F>
    void for_each_mut(F&& f) {
        detail::check_sync_callback<F&, const K&, V&>();
        for (std::size_t i = 0; i < shard_count_; ++i) {
            Shard& s = shards_[i];
            std::unique_lock lock(s.mutex);
            for (auto& [k, v] : s.map) {
                f(k, v);
            }
        }
    }

    std::vector<K> keys() const {
        std::vector<K> out;
        for (std::size_t i = 0; i < shard_count_; ++i) {
            const Shard& s = shards_[i];
            std::shared_lock lock(s.mutex);
            out.reserve(out.size() + s.map.size());
            for (const auto& entry : s.map) {
                out.push_back(entry.first);
            }
        }
        return out;
    }

    // Sum of the shard sizes (not a snapshot under concurrent writes).
    std::size_t size() const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < shard_count_; ++i) {
            std::shared_lock lock(shards_[i].mutex);
            n += shards_[i].map.size();
        }
        return n;
    }

    bool empty() const { return size() == 0; }

    // Keeps only the entries for which pred(const K&, V&) is true.
    template <class Pred>
    void retain(Pred&& pred) {
        detail::check_sync_callback<Pred&, const K&, V&>();
        for (std::size_t i = 0; i < shard_count_; ++i) {
            Shard& s = shards_[i];
            map_type dropped;  // destroyed after unlocking
            std::unique_lock lock(s.mutex);
            for (auto it = s.map.begin(); it != s.map.end();) {
                if (pred(std::as_const(it->first), it->second)) {
                    ++it;
                } else {
                    auto next = std::next(it);
                    dropped.insert(s.map.extract(it));
                    it = next;
                }
            }
        }
    }

    // Removes the entries for which pred(const K&, V&) is true and returns them.
    template <class Pred>
    std::vector<std::pair<K, V>> remove_if(Pred&& pred) {
        detail::check_sync_callback<Pred&, const K&, V&>();
        std::vector<std::pair<K, V>> removed;
        for (std::size_t i = 0; i < shard_count_; ++i) {
            Shard& s = shards_[i];
            std::unique_lock lock(s.mutex);
            for (auto it = s.map.begin(); it != s.map.end();) {
                if (pred(std::as_const(it->first), it->second)) {
                    auto next = std::next(it);
                    auto node = s.map.extract(it);
                    removed.emplace_back(std::move(node.key()), std::move(node.mapped()));
                    it = next;
                } else {
                    ++it;
                }
            }
        }
        return removed;
    }

    void clear() {
        for (std::size_t i = 0; i < shard_count_; ++i) {
            map_type dropped;  // destroyed after unlocking
            std::unique_lock lock(shards_[i].mutex);
            dropped.swap(shards_[i].map);
        }
    }

private:
    struct alignas(64) Shard {
        mutable std::shared_mutex mutex;
        map_type map;
    };

    static std::size_t round_up(std::size_t n) {
        std::size_t p = 1;
        while (p < n) {
            p <<= 1;
        }
        return p;
    }

    std::size_t index_for(const K& key) const {
        if (shard_count_ == 1) {
            return 0;
        }
        // Fibonacci hashing: spreads hashes whose low bits are poor (small
        // integers, aligned pointers) across shards using the high bits.
        const auto h = static_cast<std::uint64_t>(hasher_(key));
        return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> (64 - shift_bits_));
    }

    Shard& shard_for(const K& key) { return shards_[index_for(key)]; }
    const Shard& shard_for(const K& key) const { return shards_[index_for(key)]; }

    std::size_t shard_count_;
    unsigned shift_bits_ = 0;
    std::unique_ptr<Shard[]> shards_;
    Hash hasher_{};
};

}  // namespace corvane::async
