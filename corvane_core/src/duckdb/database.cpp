/*
 * Opens DuckDB databases and shares them within the process. Files go through DuckDB's instance
 * cache under their resolved path, and the writable in-memory database is shared through a weak
 * pointer. Each Database owns one handle and closes it on destruction.
 */
#include "corvane/duckdb/database.hpp"

#include <mutex>

#include "corvane/platform/fs.hpp"

namespace corvane::duckdb {
namespace {

struct Instances {
    std::mutex mu;
    duckdb_instance_cache cache = duckdb_create_instance_cache();
    // Weak, so the database closes with its last user; the next open then starts an empty one.
    std::weak_ptr<Database> memory;
};

// Never destroyed: databases may still close while the process exits.
Instances& instances() {
    static Instances* i = new Instances();
    return *i;
}

// Takes ownership of err: the text is copied before DuckDB's buffer is freed, and null gives the
// fallback.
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
        return Err{take_error(err, "cannot open an in-memory database")};
    return std::make_shared<Database>(db);
}

}  // namespace

Database::~Database() {
    if (handle_) duckdb_close(&handle_);
}

Result<std::shared_ptr<Database>> open_database(std::string_view path, AccessMode mode) {
    auto& inst = instances();
    if (path == kInMemoryPath) {
        // Each read-only request gets a database of its own, never the shared one.
        if (mode == AccessMode::ReadOnly) return open_private_memory();
        // Held across both the check and the open, so two threads cannot each create a shared
        // database.
        std::lock_guard lk(inst.mu);
        if (auto live = inst.memory.lock()) return live;
        auto fresh = open_private_memory();
        if (fresh.ok()) inst.memory = fresh.value();
        return fresh;
    }

    // The cache keys instances by DuckDB's own absolute form of the path, which
    // does not resolve "." components or links: give it the resolved form.
    const std::string file = platform::resolved_path(std::string(path)).string();
    // Stays null for a writable open, which then uses DuckDB's default settings.
    duckdb_config config = nullptr;
    if (mode == AccessMode::ReadOnly) {
        if (duckdb_create_config(&config) != DuckDBSuccess) return Err{std::string("cannot create a DuckDB configuration")};
        duckdb_set_config(config, "access_mode", "READ_ONLY");
    }
    duckdb_database db = nullptr;
    char* err = nullptr;
    auto state = duckdb_get_or_create_from_cache(inst.cache, file.c_str(), &db, config, &err);
    // Released before the state is checked, so success and failure both free it.
    if (config) duckdb_destroy_config(&config);
    if (state != DuckDBSuccess) return Err{take_error(err, "cannot open database " + file)};
    return std::make_shared<Database>(db);
}

}  // namespace corvane::duckdb
