#include "corvane/duckdb/shared_connection.hpp"

#include "corvane/duckdb/canonical_key.hpp"

namespace corvane::duckdb {

Result<SharedConnectionPtr> open_connection(std::string_view path, AccessMode mode) {
    auto conn = connect(path, mode);
    if (!conn.ok()) return Err{conn.error()};
    return std::make_shared<SharedConnection>(std::move(conn.value()), apply_barrier_for(canonical_key(path)));
}

}  // namespace corvane::duckdb
