#pragma once
// A process-wide map from connection key to a connection that some holder
// keeps alive. The map never keeps a connection alive by itself: when the
// last holder lets go the entry goes dead, and the next open of the key opens
// the file again and replaces it.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb::detail {

class WeakConnectionRegistry {
public:
    struct Opened {
        SharedConnectionPtr conn;
        bool fresh = false;  // opened by this call (and initialised by it)
    };

    // The live connection of `key`; otherwise `open()` makes one, `init(conn)`
    // prepares it and it is registered. Both run under the registry's lock, so
    // nobody sees a connection before its initialisation is done. A failure of
    // either leaves the registry unchanged.
    template <class Open, class Init>
    Result<Opened> get_or_open(const std::string& key, Open&& open, Init&& init) {
        std::lock_guard lk(mu_);
        if (auto it = map_.find(key); it != map_.end()) {
            if (auto live = it->second.lock()) return Opened{std::move(live), false};
        }
        Result<SharedConnectionPtr> made = open();
        if (!made.ok()) return Err{made.error()};
        SharedConnectionPtr conn = std::move(made.value());
        if (Result<void> ready = init(*conn); !ready.ok()) return Err{ready.error()};
        map_[key] = conn;
        return Opened{std::move(conn), true};
    }

private:
    std::mutex mu_;
    std::map<std::string, std::weak_ptr<SharedConnection>> map_;
};

}  // namespace corvane::duckdb::detail
