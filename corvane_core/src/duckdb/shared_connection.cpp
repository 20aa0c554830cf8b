/*
 * Opens a connection and joins it with the barrier and gate found under its canonical path, so
 * spellings with one canonical key look up the same entries.
 */
#include "corvane/duckdb/shared_connection.hpp"

#include "corvane/duckdb/canonical_key.hpp"

namespace corvane::duckdb {

Result<SharedConnectionPtr> open_connection(std::string_view path, AccessMode mode) {
    auto conn = connect(path, mode);
    if (!conn.ok()) return Err{conn.error()};
    const std::string key = canonical_key(path);
    return std::make_shared<SharedConnection>(std::move(conn.value()), apply_barrier_for(key), use_gate_for(key));
}

}  // namespace corvane::duckdb
