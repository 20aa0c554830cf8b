/*
 * Opens a state store on a database file. The parent directory is created first, then a registry
 * shared by the process looks up the connection under the file's canonical path, with one callback
 * to open the file and one to create the tables and checkpoint. The connection and the item cap
 * then go into a new StateStore, so stores on one file can have different caps.
 */
#include <filesystem>

#include "corvane/duckdb/canonical_key.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/state_store/state_store.hpp"
#include "corvane/duckdb/recovering_open.hpp"
#include "duckdb/weak_registry.hpp"

namespace corvane {
namespace {

// IF NOT EXISTS leaves a table that is already there untouched, so a column changed here doesn't
// reach existing files. The ON CONFLICT clauses in set and sadd depend on these primary keys.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS state_keys (
    scope TEXT NOT NULL, key TEXT NOT NULL, kind TEXT NOT NULL,
    created_at TIMESTAMP NOT NULL, updated_at TIMESTAMP NOT NULL,
    PRIMARY KEY (scope, key));
CREATE TABLE IF NOT EXISTS state_scalars (
    scope TEXT NOT NULL, key TEXT NOT NULL, value JSON NOT NULL,
    created_at TIMESTAMP NOT NULL, updated_at TIMESTAMP NOT NULL, expires_at TIMESTAMP,
    PRIMARY KEY (scope, key));
CREATE TABLE IF NOT EXISTS state_list_items (
    scope TEXT NOT NULL, key TEXT NOT NULL, seq BIGINT NOT NULL, value JSON NOT NULL,
    created_at TIMESTAMP NOT NULL, expires_at TIMESTAMP,
    PRIMARY KEY (scope, key, seq));
CREATE TABLE IF NOT EXISTS state_set_members (
    scope TEXT NOT NULL, key TEXT NOT NULL, member_hash TEXT NOT NULL, value JSON NOT NULL,
    created_at TIMESTAMP NOT NULL, expires_at TIMESTAMP,
    PRIMARY KEY (scope, key, member_hash));
CREATE INDEX IF NOT EXISTS idx_state_expires ON state_scalars (expires_at);
CREATE INDEX IF NOT EXISTS idx_state_list_expires ON state_list_items (expires_at);
CREATE INDEX IF NOT EXISTS idx_state_set_expires ON state_set_members (expires_at);
)sql";

// The state stores' own registry: opens of one file share one connection.
duckdb::detail::WeakConnectionRegistry& state_store_registry() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static auto* r = new duckdb::detail::WeakConnectionRegistry();
    return *r;
}

}  // namespace

Result<std::shared_ptr<StateStore>> StateStore::open(const std::string& path, std::optional<std::uint64_t> item_cap) {
    const auto parent = std::filesystem::path(path).parent_path();
    platform::FsError fs_err;
    if (!parent.empty() && !platform::create_dir_all(parent, &fs_err)) return Err{fs_err.message};

    auto opened = state_store_registry().get_or_open(
        duckdb::canonical_key(path),
        [&] { return duckdb::open_store_file(path, "state store", kStateStoreTarget); },
        [&](duckdb::SharedConnection& shared) -> Result<void> {
            auto conn = shared.lock();
            if (auto r = conn->execute_batch(kSchema); !r.ok()) return r;
            // A failed checkpoint is only logged; the tables exist by then and the open goes on.
            if (auto r = conn->execute_batch("CHECKPOINT"); !r.ok())
                log::warn(kStateStoreTarget, "state store checkpoint after DDL failed",
                          {{"path", path}, {"error", r.error()}});
            log::debug(kStateStoreTarget, "state store opened", {{"path", path}});
            return {};
        });
    if (!opened.ok()) return Err{opened.error()};
    // With a cap of 0, push would trim seq <= seq and delete the item it has just added.
    if (item_cap && *item_cap == 0) item_cap = 1;
    return std::shared_ptr<StateStore>(new StateStore(std::move(opened->conn), item_cap));
}

}  // namespace corvane
