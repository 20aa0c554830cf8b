#pragma once
// Steps that every state-store operation shares.
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/state_store/state_backend.hpp"

namespace corvane::state_detail {

using duckdb::locked;

// Fails when the scope or the key is longer than the store keeps.
Result<void> key_storable(const std::string& scope, const std::string& key);

// Makes sure (scope, key) is registered with `kind`: registers a new key,
// fails with the kind-mismatch error for a key of another kind.
Result<void> register_key(duckdb::Connection& conn, const std::string& scope, const std::string& key, StateKind kind);

// "UPDATE state_keys SET updated_at = now() ..." for the key.
Result<void> touch_key(duckdb::Connection& conn, const std::string& scope, const std::string& key);

// NULL without a ttl; otherwise now + ttl in UTC as "YYYY-MM-DD HH:MM:SS.ffffff".
duckdb::Param expiry(StateTtl ttl);

// Parses one stored value; the parser's message on failure.
Result<Json> parse_value(const std::string& text);

// Column 0 of every row parsed as JSON; the first unreadable row fails the read.
Result<std::vector<Json>> read_values(duckdb::QueryResult& rows);

// The single count of a COUNT(*) statement, as an unsigned number.
Result<std::uint64_t> read_count(duckdb::Connection& conn, std::string_view sql, const duckdb::Params& params);

// The limit of a ValueFilter: its own when present and not negative, else 1000.
std::int64_t effective_limit(const std::optional<std::int64_t>& limit);

}  // namespace corvane::state_detail
