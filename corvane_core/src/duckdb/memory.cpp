#include "corvane/duckdb/memory.hpp"

#include <cstddef>
#include <string>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/dynamic_library.hpp"

namespace corvane::duckdb {
namespace {

// The control entry of the allocator DuckDB's Linux library carries, looked
// up rather than linked so that a library without it still loads.
using Control = int (*)(const char* name, void* old_value, std::size_t* old_size, void* new_value,
                        std::size_t new_size);

Control control() {
    static const Control found = reinterpret_cast<Control>(platform::loaded_symbol("duckdb_je_mallctl"));
    return found;
}

// Addresses every arena of the allocator at once.
constexpr const char* kPurgeAllArenas = "arena.4096.purge";

// Cached blocks below this are not worth a release.
constexpr std::int64_t kWorthReleasing = 4LL << 20;
// Room left above what must stay, so that lowering the limit only ever
// drops cached blocks and never moves a block still to be written out to
// the temporary files.
constexpr std::int64_t kRoom = 1LL << 20;

}  // namespace

void release_free_memory() {
    if (Control purge = control()) (void)purge(kPurgeAllArenas, nullptr, nullptr, nullptr, 0);
}

Result<void> release_cached_table_blocks(Connection& conn, std::string_view memory_limit) {
    auto figures = conn.query(
        "SELECT coalesce(sum(memory_usage_bytes) FILTER (WHERE tag = 'BASE_TABLE'), 0)::BIGINT, "
        "coalesce(sum(memory_usage_bytes), 0)::BIGINT FROM duckdb_memory()");
    if (!figures.ok()) return Err{figures.error()};
    if (!figures->next()) return Err{figures->fetch_error().value_or("duckdb_memory() returned no row")};
    auto cached = figures->i64(0);
    auto used = figures->i64(1);
    if (!cached.ok() || !used.ok()) return Err{std::string("duckdb_memory() returned no figures")};
    if (*cached < kWorthReleasing) return {};
    // DuckDB gives up cached table blocks first when its limit is lowered.
    const std::int64_t keep = *used - *cached + kRoom;
    auto lowered = conn.execute_batch("SET memory_limit = '" + std::to_string(keep) + " bytes'");
    auto restored = conn.execute_batch("SET memory_limit = " + string_literal(memory_limit));
    if (!restored.ok())
        return Err{"cannot set the memory limit back to " + std::string(memory_limit) + ": " + restored.error()};
    if (!lowered.ok()) return Err{lowered.error()};
    return {};
}

bool CachedBlockRelease::due() {
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::int64_t next = next_.load(std::memory_order_relaxed);
    if (now < next) return false;
    const std::int64_t later = now + std::chrono::duration_cast<std::chrono::nanoseconds>(kPeriod).count();
    return next_.compare_exchange_strong(next, later, std::memory_order_relaxed);
}

void CachedBlockRelease::now_and_then(SharedConnection& db, std::string_view memory_limit, std::string_view store,
                                      std::string_view log_target) {
    if (!due()) return;
    auto dropped = locked(db, [&](Connection& conn) { return release_cached_table_blocks(conn, memory_limit); });
    if (!dropped.ok())
        log::warn(log_target, std::string(store) + " could not drop its cached table blocks", {{"error", dropped.error()}});
}

}  // namespace corvane::duckdb
