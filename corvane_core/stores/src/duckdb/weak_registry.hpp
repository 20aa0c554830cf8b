#pragma once
// A process-wide map from connection key to an object that some holder keeps
// alive (a shared connection, or a store's shared state around one). The map
// never keeps an object alive by itself: when the last holder lets go the
// entry goes dead, and the next open of the key opens the file again and
// replaces it.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb::detail {

template <class T>
class WeakRegistry {
public:
    struct Opened {
        std::shared_ptr<T> conn;
        bool fresh = false;  // opened by this call (and initialised by it)
    };

    // The live object of `key`; otherwise `open()` makes one, `init(object)`
    // prepares it and it is registered. Both run under the registry's lock, so
    // nobody sees an object before its initialisation is done. A failure of
    // either leaves the registry unchanged.
    template <class Open, class Init>
    Result<Opened> get_or_open(const std::string& key, Open&& open, Init&& init) {
        std::lock_guard lk(mu_);
        if (auto it = map_.find(key); it != map_.end()) {
            if (auto live = it->second.lock()) return Opened{std::move(live), false};
        }
        Result<std::shared_ptr<T>> made = open();
        if (!made.ok()) return Err{made.error()};
        std::shared_ptr<T> object = std::move(made.value());
        if (Result<void> ready = init(*object); !ready.ok()) return Err{ready.error()};
        map_[key] = object;
        return Opened{std::move(object), true};
    }

private:
    std::mutex mu_;
    std::map<std::string, std::weak_ptr<T>> map_;
};

using WeakConnectionRegistry = WeakRegistry<SharedConnection>;

}  // namespace corvane::duckdb::detail
