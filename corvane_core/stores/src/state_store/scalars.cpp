// Scalars: set, get, delete and the look-up across several scopes.
#include "common.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/duckdb/value_json.hpp"
#include "corvane/state_store/state_store.hpp"
#include "corvane/util/json.hpp"

namespace corvane {

using namespace state_detail;

// Writes or replaces the value of a scalar key. register_key runs first, so a key already
// registered as a list or set fails before anything is written to state_scalars.
Result<void> StateStore::set(const StateScope& scope, const std::string& key, const Json& value, StateTtl ttl) const {
    const std::string s = scope.key();
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<void> {
            if (auto r = register_key(conn, s, key, StateKind::Scalar); !r.ok()) return r;
            // Replacing takes over the new expiry as it is, so a set without a ttl removes an
            // earlier expiry. created_at keeps the time the row was first inserted.
            auto up = conn.execute(
                "INSERT INTO state_scalars (scope, key, value, created_at, updated_at, expires_at) "
                "VALUES (?, ?, ?, now(), now(), ?) "
                "ON CONFLICT (scope, key) DO UPDATE SET "
                "value = excluded.value, expires_at = excluded.expires_at, updated_at = now()",
                {s, key, duckdb::json_text(value), expiry(ttl)});
            if (!up.ok()) return Err{up.error()};
            return touch_key(conn, s, key);
        });
    });
}

// An empty optional means the key has no live scalar; an expired row counts as absent even before
// a purge removes it.
Result<std::optional<Json>> StateStore::get(const StateScope& scope, const std::string& key) const {
    const std::string s = scope.key();
    return locked(*db_, [&](duckdb::Connection& conn) -> Result<std::optional<Json>> {
        auto res = conn.query_cached(
            "SELECT value FROM state_scalars WHERE scope = ? AND key = ? "
            "AND (expires_at IS NULL OR expires_at > now())",
            {s, key});
        if (!res.ok()) return Err{res.error()};
        // No row can mean a missing key or a failed fetch; only fetch_error tells the two apart.
        if (!res->next()) {
            if (res->fetch_error()) return Err{*res->fetch_error()};
            return std::optional<Json>();
        }
        auto text = res->text(0);
        if (!text.ok()) return Err{text.error()};
        auto value = parse_value(text.value());
        if (!value.ok()) return Err{value.error()};
        return std::optional<Json>(std::move(value.value()));
    });
}

// Removes the key whatever its kind, by clearing all four tables. True means that the key was
// registered, even if its values had all expired.
Result<bool> StateStore::delete_(const StateScope& scope, const std::string& key) const {
    const std::string s = scope.key();
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<bool> {
            // Read before the deletes, since state_keys is the first table cleared.
            auto registered = conn.query_cached("SELECT COUNT(*) FROM state_keys WHERE scope = ? AND key = ?", {s, key});
            if (!registered.ok()) return Err{registered.error()};
            std::int64_t n = 0;
            if (registered->next()) {
                auto v = registered->i64(0);
                if (!v.ok()) return Err{v.error()};
                n = v.value();
            }
            for (const char* table : {"state_keys", "state_scalars", "state_list_items", "state_set_members"}) {
                auto r = conn.execute(std::string("DELETE FROM ") + table + " WHERE scope = ? AND key = ?", {s, key});
                if (!r.ok()) return Err{r.error()};
            }
            return n > 0;
        });
    });
}

// Scopes are tried in the given order and the first live value wins, returned with its scope. A
// read error ends the search instead of falling through to the next scope. Each get takes the lock
// anew, so the look-ups aren't one snapshot.
Result<std::optional<std::pair<StateScope, Json>>> StateStore::get_many(const std::vector<StateScope>& scopes,
                                                                       const std::string& key) const {
    for (const auto& scope : scopes) {
        auto value = get(scope, key);
        if (!value.ok()) return Err{value.error()};
        // Tests the optional, not the JSON in it, so a stored null is a hit.
        if (value.value()) return std::optional<std::pair<StateScope, Json>>(std::pair(scope, std::move(*value.value())));
    }
    return std::optional<std::pair<StateScope, Json>>();
}

}  // namespace corvane
