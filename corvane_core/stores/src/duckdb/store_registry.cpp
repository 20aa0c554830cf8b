/*
 * Opens store files through one registry keyed by canonical path, so that callers naming the same
 * file meet in one place. Opening with a schema makes the parent folder, gets the connection by
 * one of two routes and then runs the schema on it. Separate helpers register the path with the
 * platform's guard and narrow the file's permissions.
 */
#include "corvane/duckdb/store_registry.hpp"

#include <filesystem>
#include <string>

#include "corvane/duckdb/canonical_key.hpp"
#include "corvane/duckdb/database.hpp"
#include "corvane/duckdb/recovering_open.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/platform/path_guard.hpp"
#include "weak_registry.hpp"

namespace corvane::duckdb {
namespace {

detail::WeakConnectionRegistry& registry() {
    // Never destroyed, so stores can still be opened or released while static objects are torn
    // down.
    static auto* r = new detail::WeakConnectionRegistry();
    return *r;
}

}  // namespace

void protect_store_files(std::string_view path) {
    if (path.empty() || path == kInMemoryPath) return;
    platform::protect_path(std::filesystem::path(std::string(path)), platform::SecretPath::Covers::store,
                           "it is one of the server's stores or logs");
}

void keep_store_files_private(std::string_view path, std::string_view log_target) {
    if (path.empty() || path == kInMemoryPath) return;
    platform::FsError error;
    // Failure is only logged; the store stays usable with the permissions it has.
    if (!platform::make_private(std::filesystem::path(std::string(path)), true, &error))
        log::warn(log_target, "store file is not its owner's only and could not be made so",
                  {{"path", std::string(path)}, {"error", error.message}});
}

Result<SharedConnectionPtr> open_store_connection(std::string_view path) {
    protect_store_files(path);
    auto opened = registry().get_or_open(
        canonical_key(path), [&] { return open_connection(path); },
        [](SharedConnection&) -> Result<void> { return {}; });
    if (!opened.ok()) return Err{opened.error()};
    // Done after opening, when the file exists, and only by the call that really opened it.
    if (opened->fresh) keep_store_files_private(path, "corvane_core::duckdb");
    return std::move(opened->conn);
}

Result<SharedConnectionPtr> open_store_connection(std::string_view path, std::string_view store,
                                                  std::string_view log_target) {
    // Shares registry and keys with the plain overload above; only the function that opens the
    // file differs.
    auto opened = registry().get_or_open(
        canonical_key(path), [&] { return open_store_file(std::string(path), store, log_target); },
        [](SharedConnection&) -> Result<void> { return {}; });
    if (!opened.ok()) return Err{opened.error()};
    return std::move(opened->conn);
}

Result<SharedConnectionPtr> open_store_with_schema(std::string_view path, std::string_view schema) {
    return open_store_with_schema(path, schema, {}, {});
}

Result<SharedConnectionPtr> open_store_with_schema(std::string_view path, std::string_view schema,
                                                   std::string_view store, std::string_view log_target) {
    const std::filesystem::path file{std::string(path)};
    // A bare file name has no parent, so there is no folder to make.
    if (file.has_parent_path() && !file.parent_path().empty()) {
        platform::FsError error;
        if (!platform::create_dir_all(file.parent_path(), &error)) return Err{error.message};
    }
    // An empty store name chooses the plain open.
    auto conn = store.empty() ? open_store_connection(path) : open_store_connection(path, store, log_target);
    if (!conn) return Err{conn.error()};
    // Runs on every call, also when the connection was already open, so the schema's statements
    // must bear being repeated.
    auto created = locked(**conn, [&](Connection& c) { return c.execute_batch(schema); });
    if (!created) return Err{created.error()};
    return std::move(*conn);
}

}  // namespace corvane::duckdb
