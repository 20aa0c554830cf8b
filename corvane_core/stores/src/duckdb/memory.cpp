#include "corvane/duckdb/memory.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/duckdb/use_gate.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/dynamic_library.hpp"
#include "memory_hooks.hpp"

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

std::mutex& hook_mutex() {
    static std::mutex mu;
    return mu;
}
std::function<void()>& lowered_hook() {
    static std::function<void()> hook;
    return hook;
}

void run_lowered_hook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = lowered_hook();
    }
    if (hook) hook();
}

}  // namespace

namespace detail {

void while_limit_lowered(std::function<void()> hook) {
    std::lock_guard lock(hook_mutex());
    lowered_hook() = std::move(hook);
}

}  // namespace detail

void release_free_memory() {
    if (Control purge = control()) (void)purge(kPurgeAllArenas, nullptr, nullptr, nullptr, 0);
}

Result<void> release_cached_table_blocks(Connection& conn, std::string_view memory_limit, bool with_indexes,
                                         UseGate* gate) {
    auto figures = conn.query(
        "SELECT coalesce(sum(memory_usage_bytes) FILTER (WHERE tag = 'BASE_TABLE'), 0)::BIGINT, "
        "coalesce(sum(memory_usage_bytes) FILTER (WHERE tag = 'ART_INDEX'), 0)::BIGINT, "
        "coalesce(sum(memory_usage_bytes), 0)::BIGINT FROM duckdb_memory()");
    if (!figures.ok()) return Err{figures.error()};
    if (!figures->next()) return Err{figures->fetch_error().value_or("duckdb_memory() returned no row")};
    auto blocks = figures->i64(0);
    auto indexes = figures->i64(1);
    auto used = figures->i64(2);
    if (!blocks.ok() || !indexes.ok() || !used.ok()) return Err{std::string("duckdb_memory() returned no figures")};
    const std::int64_t cached = *blocks + (with_indexes ? *indexes : 0);
    if (cached < kWorthReleasing) return {};
    // DuckDB gives up cached table blocks first when its limit is lowered.
    // The limit is every connection's: lowered while no other is in use, so
    // that no statement of another connection meets it.
    const std::int64_t keep = *used - cached + kRoom;
    Result<void> lowered, restored;
    const auto drop = [&] {
        lowered = conn.execute_batch("SET memory_limit = '" + std::to_string(keep) + " bytes'");
        if (lowered.ok()) run_lowered_hook();
        restored = conn.execute_batch("SET memory_limit = " + string_literal(memory_limit));
    };
    if (!gate) {
        drop();
    } else if (!gate->run_alone(drop)) {
        return {};  // another connection is in use: the next release drops them
    }
    if (!restored.ok())
        return Err{"cannot set the memory limit back to " + std::string(memory_limit) + ": " + restored.error()};
    if (!lowered.ok()) return Err{lowered.error()};
    return {};
}

struct CachedBlockRelease::State {
    std::atomic<std::int64_t> next{0};  // steady-clock nanoseconds
    // When the writer's latest round began, steady-clock nanoseconds; 0 once
    // the store has been released as idle since.
    std::atomic<std::int64_t> last_round{0};
    // Set once, before the state is registered.
    std::once_flag registered;
    std::weak_ptr<SharedConnection> db;
    std::string memory_limit;
    std::string store;
    std::string log_target;
};

namespace {

std::int64_t steady_now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// The stores that have written at least once, for release_idle_stores.
struct IdleRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<CachedBlockRelease::State>> stores;
};

IdleRegistry& idle_registry() {
    static auto* r = new IdleRegistry();
    return *r;
}

void warn_release_failed(const CachedBlockRelease::State& s, const std::string& error) {
    log::warn(s.log_target, s.store + " could not drop its cached table blocks", {{"error", error}});
}

// The cached table blocks of the store of `s` go, under its lock.
void drop_cached_blocks(const CachedBlockRelease::State& s, SharedConnection& db) {
    UseGate* gate = db.gate().get();
    auto dropped =
        locked(db, [&](Connection& conn) { return release_cached_table_blocks(conn, s.memory_limit, false, gate); });
    if (!dropped.ok()) warn_release_failed(s, dropped.error());
}

// One idle store: checkpoint, then its blocks and index buffers go. False
// when the store turned out busy or the checkpoint could not run now.
bool release_idle(CachedBlockRelease::State& s, std::int64_t round) {
    auto db = s.db.lock();
    if (!db) return true;
    auto released = locked(*db, [&](Connection& conn) -> Result<bool> {
        // A round that began meanwhile makes the store busy again.
        if (s.last_round.load(std::memory_order_acquire) != round) return false;
        // Refused while another connection is inside a transaction: the
        // next pass tries again.
        if (auto r = conn.execute_batch("CHECKPOINT"); !r.ok()) {
            log::debug(s.log_target, s.store + " could not checkpoint while idle", {{"error", r.error()}});
            return false;
        }
        if (auto r = release_cached_table_blocks(conn, s.memory_limit, true, db->gate().get()); !r.ok())
            return Err{r.error()};
        return true;
    });
    if (!released.ok()) {
        warn_release_failed(s, released.error());
        return true;  // not again before the next round
    }
    return released.value();
}

}  // namespace

CachedBlockRelease::CachedBlockRelease() : state_(std::make_shared<State>()) {}

bool CachedBlockRelease::due() {
    const std::int64_t now = steady_now();
    std::int64_t next = state_->next.load(std::memory_order_relaxed);
    if (now < next) return false;
    const std::int64_t later = now + std::chrono::duration_cast<std::chrono::nanoseconds>(kPeriod).count();
    return state_->next.compare_exchange_strong(next, later, std::memory_order_relaxed);
}

void CachedBlockRelease::now_and_then(const std::shared_ptr<SharedConnection>& db, std::string_view memory_limit,
                                      std::string_view store, std::string_view log_target) {
    if (!db) return;
    // From the first round on, the store is looked at when idle.
    std::call_once(state_->registered, [&] {
        state_->db = db;
        state_->memory_limit = memory_limit;
        state_->store = store;
        state_->log_target = log_target;
        auto& registry = idle_registry();
        std::lock_guard lock(registry.mutex);
        registry.stores.push_back(state_);
    });
    state_->last_round.store(std::max<std::int64_t>(steady_now(), 1), std::memory_order_release);
    if (due()) drop_cached_blocks(*state_, *db);
}

void release_idle_stores(std::chrono::nanoseconds idle_after) {
    std::vector<std::shared_ptr<CachedBlockRelease::State>> stores;
    {
        auto& registry = idle_registry();
        std::lock_guard lock(registry.mutex);
        std::erase_if(registry.stores, [](const auto& s) { return s.expired(); });
        for (const auto& weak : registry.stores)
            if (auto s = weak.lock()) stores.push_back(std::move(s));
    }
    const std::int64_t now = steady_now();
    for (const auto& s : stores) {
        std::int64_t round = s->last_round.load(std::memory_order_acquire);
        if (round != 0) {
            if (now - round < idle_after.count()) continue;  // busy
            if (release_idle(*s, round)) s->last_round.compare_exchange_strong(round, 0, std::memory_order_acq_rel);
            continue;
        }
        // Idle since its checkpoint: what views have read since is cached.
        if (auto db = s->db.lock()) drop_cached_blocks(*s, *db);
    }
}

}  // namespace corvane::duckdb
