/*
 * Hands out connections that the whole process shares, one for each canonical key, from a
 * read-only or a read-write registry as the global flag says. The registry's mutex is held through
 * opening and init, so two callers cannot open the same key in one registry at once.
 */
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "corvane/duckdb/access.hpp"
#include "corvane/duckdb/canonical_key.hpp"
#include "corvane/duckdb/database.hpp"
#include "corvane/platform/fs.hpp"

namespace corvane::duckdb {
namespace {

struct Registry {
    std::mutex mu;
    std::map<std::string, SharedConnectionPtr> map;
};

// Registered connections stay open until the process ends; they are closed
// (and their files checkpointed) when it exits.
Registry& read_write_registry() {
    static Registry r;
    return r;
}
Registry& read_only_registry() {
    static Registry r;
    return r;
}

std::atomic<bool> g_read_only{false};

// Makes no folders and runs no init statements, since both would write.
Result<SharedConnectionPtr> open_read_only(std::string_view path) {
    auto& reg = read_only_registry();
    const std::string key = canonical_key(path);
    std::lock_guard lk(reg.mu);
    if (auto it = reg.map.find(key); it != reg.map.end()) return it->second;
    auto conn = open_connection(path, AccessMode::ReadOnly);
    if (!conn.ok()) return conn;
    // Failures are not stored, so the next call tries again.
    reg.map[key] = conn.value();
    return conn;
}

}  // namespace

void set_read_only(bool on) { g_read_only.store(on); }
bool read_only() { return g_read_only.load(); }

Result<SharedConnectionPtr> open_shared_connection(std::string_view path, const std::vector<std::string>& init) {
    if (read_only()) return open_read_only(path);

    auto& reg = read_write_registry();
    const std::string key = canonical_key(path);
    std::lock_guard lk(reg.mu);
    if (auto it = reg.map.find(key); it != reg.map.end()) return it->second;

    if (path != kInMemoryPath) {
        const auto parent = std::filesystem::path(std::string(path)).parent_path();
        platform::FsError fs_err;
        // A bare file name has an empty parent and needs no folder.
        if (!parent.empty() && !platform::create_dir_all(parent, &fs_err)) return Err{fs_err.message};
    }
    auto conn = open_connection(path);
    if (!conn.ok()) return conn;
    {
        auto guard = conn.value()->lock();
        // Runs on the first open only; a caller who finds the connection registered gets it
        // without its own init being run.
        for (const auto& text : init) {
            if (auto r = guard->execute_batch(text); !r.ok()) return Err{"init failed: " + r.error()};
        }
    }
    // Registered last, so nobody receives a connection whose init failed.
    reg.map[key] = conn.value();
    return conn;
}

}  // namespace corvane::duckdb
