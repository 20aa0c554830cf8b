#pragma once
// The hashes of a set of keys, about eight bytes a key: it answers whether a
// key may be in the set (two keys of one hash both answer yes) or surely is
// not. Stores keep one of the keys they hold so that a key they never held
// is answered without a read. Safe to use from several threads.
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane::util {

class KeyHashes {
public:
    static std::uint64_t hash(std::string_view key);

    void add(std::string_view key) { add_hash(hash(key)); }
    void add_hash(std::uint64_t h);
    // Many at once, as a store reads them.
    void add_all(std::vector<std::uint64_t> hashes);
    bool may_hold(std::string_view key) const;
    // The distinct hashes held.
    std::size_t size() const;

private:
    void merge_recent();  // with mu_ held

    mutable std::mutex mu_;
    std::vector<std::uint64_t> sorted_;        // sorted, distinct
    std::unordered_set<std::uint64_t> recent_;  // added since the last merge, none in sorted_
};

}  // namespace corvane::util
