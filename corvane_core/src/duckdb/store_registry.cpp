/*
 * Opens store connections through one process-wide registry keyed by canonical path;
 * open_connection runs when the registry calls the opener.
 */
#include "corvane/duckdb/store_registry.hpp"

#include "corvane/duckdb/canonical_key.hpp"
#include "weak_registry.hpp"

namespace corvane::duckdb {
namespace {

detail::WeakConnectionRegistry& registry() {
    // Allocated once and never destroyed, so it outlives connections still held by other statics
    // at exit.
    static auto* r = new detail::WeakConnectionRegistry();
    return *r;
}

}  // namespace

Result<SharedConnectionPtr> open_store_connection(std::string_view path) {
    auto opened = registry().get_or_open(
        canonical_key(path), [&] { return open_connection(path); },
        [](SharedConnection&) -> Result<void> { return {}; });
    if (!opened.ok()) return Err{opened.error()};
    return std::move(opened->conn);
}

}  // namespace corvane::duckdb
