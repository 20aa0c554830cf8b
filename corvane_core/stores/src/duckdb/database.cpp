#include "corvane/duckdb/database.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include "corvane/duckdb/clean_close.hpp"
#include "corvane/duckdb/error_kinds.hpp"
#include "corvane/duckdb/outside_files.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/fs.hpp"

namespace corvane::duckdb {

namespace detail {

// What the process knows of one database file beyond DuckDB's instance: how
// many of our handles hold its instance, and whether a failed write closed
// it.
struct FileHealth {
    std::string file;
    std::size_t handles = 0;  // guarded by the instances' lock
    std::atomic<bool> closed{false};
    bool mark_clean = false;  // guarded by the instances' lock: a store's file (clean_close.hpp)
    std::mutex mu;
    std::string reason;  // guarded by mu
};

}  // namespace detail

namespace {

constexpr std::string_view kLogTarget = "corvane_core::duckdb";

struct Instances {
    std::mutex mu;
    duckdb_instance_cache cache = duckdb_create_instance_cache();
    std::weak_ptr<Database> memory;
    std::map<std::string, std::shared_ptr<detail::FileHealth>> files;
};

// Never destroyed: databases may still close while the process exits.
Instances& instances() {
    static Instances* i = new Instances();
    return *i;
}

// What a statement on a file closed after a failed write fails with: a
// connection's fault, which passes (error_kinds.hpp).
std::string closed_text(const std::string& file, const std::string& reason) {
    return "Connection Error: the database " + file + " is closed after a failed write (" + reason +
           "); it opens again from its files once every connection to it has closed";
}

std::string take_error(char* err, std::string_view fallback) {
    if (!err) return std::string(fallback);
    std::string out(err);
    duckdb_free(err);
    return out;
}

Result<std::shared_ptr<Database>> open_private_memory() {
    duckdb_database db = nullptr;
    char* err = nullptr;
    if (duckdb_open_ext(nullptr, &db, nullptr, &err) != DuckDBSuccess)
        return Err{take_error(err, "Connection Error: cannot open an in-memory database")};
    auto opened = std::make_shared<Database>(db);
    if (auto guarded = detail::guard_instance(db); !guarded) return Err{guarded.error()};
    return opened;
}

}  // namespace

Database::Database(duckdb_database handle, std::shared_ptr<detail::FileHealth> health)
    : handle_(handle), health_(std::move(health)) {}

Database::~Database() {
    if (handle_) duckdb_close(&handle_);
    if (health_) {
        std::lock_guard lk(instances().mu);
        // The last handle: the instance closed, after its final checkpoint.
        if (--health_->handles == 0 && health_->mark_clean && !health_->closed.load(std::memory_order_acquire))
            mark_closed_cleanly(health_->file);
    }
}

bool Database::closed() const { return health_ && health_->closed.load(std::memory_order_acquire); }

std::string Database::closed_reason() const {
    if (!closed()) return {};
    std::lock_guard lk(health_->mu);
    return closed_text(health_->file, health_->reason);
}

void Database::close_after_failed_write(const std::string& error, duckdb_connection via) {
    if (!health_) return;  // an in-memory database has no files to reopen from
    {
        std::lock_guard lk(health_->mu);
        if (health_->closed.load(std::memory_order_relaxed)) return;
        health_->reason = error;
        health_->closed.store(true, std::memory_order_release);
    }
    // The instance's memory may not match its files: it must not write it
    // back when it ends. (An invalidated instance refuses this, and writes
    // nothing anyway.)
    duckdb_result res;
    if (via && duckdb_query(via, "PRAGMA disable_checkpoint_on_shutdown", &res) == DuckDBSuccess)
        duckdb_destroy_result(&res);
    else if (via)
        duckdb_destroy_result(&res);
    log::error(kLogTarget, "database write failed — closing it; it opens again from its files",
               {{"path", health_->file}, {"error", error}});
}

bool cannot_write_now(std::string_view error) { return fault_of(error) != Fault::Refused; }

bool open_in_this_process(std::string_view path) {
    if (path == kInMemoryPath) return true;
    const std::string file = platform::resolved_path(std::string(path)).string();
    auto& inst = instances();
    std::lock_guard lk(inst.mu);
    auto it = inst.files.find(file);
    return it != inst.files.end() && it->second && it->second->handles > 0;
}

void mark_clean_at_close(std::string_view path) {
    if (path == kInMemoryPath) return;
    const std::string file = platform::resolved_path(std::string(path)).string();
    auto& inst = instances();
    std::lock_guard lk(inst.mu);
    auto it = inst.files.find(file);
    if (it != inst.files.end() && it->second && it->second->handles > 0) it->second->mark_clean = true;
}

Result<std::shared_ptr<Database>> open_database(std::string_view path, AccessMode mode) {
    auto& inst = instances();
    if (path == kInMemoryPath) {
        if (mode == AccessMode::ReadOnly) return open_private_memory();
        std::lock_guard lk(inst.mu);
        if (auto live = inst.memory.lock()) return live;
        auto fresh = open_private_memory();
        if (fresh.ok()) inst.memory = fresh.value();
        return fresh;
    }

    // The cache keys instances by DuckDB's own absolute form of the path, which
    // does not resolve "." components or links: give it the resolved form.
    const std::string file = platform::resolved_path(std::string(path)).string();
    std::shared_ptr<detail::FileHealth> health;
    {
        std::lock_guard lk(inst.mu);
        auto& slot = inst.files[file];
        if (!slot) {
            slot = std::make_shared<detail::FileHealth>();
            slot->file = file;
        }
        health = slot;
        if (health->closed.load(std::memory_order_acquire)) {
            // The instance that failed is still held: the cache would hand
            // it out again.
            if (health->handles > 0) {
                std::lock_guard reason_lock(health->mu);
                return Err{closed_text(file, health->reason)};
            }
            // The failed instance is gone: this opens the file afresh.
            health = std::make_shared<detail::FileHealth>();
            health->file = file;
            slot = health;
        }
        // Counted before the open, so a concurrent close-and-reopen of the
        // same file sees this handle coming.
        ++health->handles;
    }
    // A failure gives the handle counted above back.
    auto failed = [&](std::string error) -> Result<std::shared_ptr<Database>> {
        std::lock_guard lk(inst.mu);
        --health->handles;
        return Err{std::move(error)};
    };
    duckdb_config config = nullptr;
    if (duckdb_create_config(&config) != DuckDBSuccess) return failed("cannot create a DuckDB configuration");
    const auto set = mode == AccessMode::ReadOnly
                         ? duckdb_set_config(config, "access_mode", "READ_ONLY")
                         : duckdb_set_config(config, "storage_compatibility_version", kNewFileForm.data());
    if (set != DuckDBSuccess) {
        duckdb_destroy_config(&config);
        return failed("cannot set up a DuckDB configuration");
    }
    duckdb_database db = nullptr;
    char* err = nullptr;
    auto state = duckdb_get_or_create_from_cache(inst.cache, file.c_str(), &db, config, &err);
    duckdb_destroy_config(&config);
    if (state != DuckDBSuccess) return failed(take_error(err, "Connection Error: cannot open database " + file));
    auto opened = std::make_shared<Database>(db, std::move(health));
    // Before anyone has the instance: what it opens besides its own files
    // goes through the path guard.
    if (auto guarded = detail::guard_instance(db); !guarded) return Err{guarded.error()};
    return opened;
}

}  // namespace corvane::duckdb
