#pragma once
// One object of a kind per database file (by connection key), shared by
// everyone who asked for it while one of them holds it.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace corvane::duckdb::detail {

template <class T>
std::shared_ptr<T> per_file(const std::string& key) {
    struct Entries {
        std::mutex mu;
        std::map<std::string, std::weak_ptr<T>> by_key;
    };
    // Never destroyed: stores may close while the process exits.
    static auto* entries = new Entries();
    std::lock_guard lock(entries->mu);
    auto& entry = entries->by_key[key];
    if (auto live = entry.lock()) return live;
    auto fresh = std::make_shared<T>();
    entry = fresh;
    // Dead entries go when the map has grown well past its live ones.
    if (entries->by_key.size() > 64)
        std::erase_if(entries->by_key, [](const auto& kv) { return kv.second.expired(); });
    return fresh;
}

}  // namespace corvane::duckdb::detail
