// Lists: items numbered by sequence, each with its own expiry.
#include "common.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/duckdb/value_json.hpp"
#include "corvane/state_store/state_store.hpp"
#include "corvane/util/json.hpp"

namespace corvane {

using namespace state_detail;

// Appends one item and returns its sequence number. Registration comes first so that a key of
// another kind fails before any item is written; numbering, insert and trim share one transaction
// under the connection lock, so two pushes through it can't pick the same number.
Result<std::int64_t> StateStore::push(const StateScope& scope, const std::string& key, const Json& value,
                                      StateTtl ttl) const {
    const std::string s = scope.key();
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<std::int64_t> {
            if (auto r = register_key(conn, s, key, StateKind::List); !r.ok()) return Err{r.error()};
            // An empty list starts at 1. Expired items that are still stored count towards the
            // maximum, since reusing their number would break the primary key (scope, key, seq).
            auto next = conn.query_count(
                "SELECT COALESCE(MAX(seq), 0) + 1 FROM state_list_items WHERE scope = ? AND key = ?", {s, key});
            if (!next.ok()) return Err{next.error()};
            const std::int64_t seq = next.value();
            auto ins = conn.execute(
                "INSERT INTO state_list_items (scope, key, seq, value, created_at, expires_at) "
                "VALUES (?, ?, ?, ?, now(), ?)",
                {s, key, seq, duckdb::json_text(value), expiry(ttl)});
            if (!ins.ok()) return Err{ins.error()};
            if (item_cap_) {
                // Keep the newest items up to the cap.
                auto trim = conn.execute("DELETE FROM state_list_items WHERE scope = ? AND key = ? AND seq <= ?",
                                         {s, key, seq - static_cast<std::int64_t>(*item_cap_)});
                if (!trim.ok()) return Err{trim.error()};
            }
            if (auto r = touch_key(conn, s, key); !r.ok()) return Err{r.error()};
            return seq;
        });
    });
}

// Bounds are sequence numbers, both inclusive, not positions. If items 1 and 2 were trimmed, range
// 1 to 4 returns items 3 and 4; `from` above `to` returns nothing.
Result<std::vector<Json>> StateStore::range(const StateScope& scope, const std::string& key, std::int64_t from,
                                            std::int64_t to) const {
    const std::string s = scope.key();
    return locked(*db_, [&](duckdb::Connection& conn) -> Result<std::vector<Json>> {
        auto res = conn.query(
            "SELECT value FROM state_list_items WHERE scope = ? AND key = ? AND seq >= ? AND seq <= ? "
            "AND (expires_at IS NULL OR expires_at > now()) ORDER BY seq ASC",
            {s, key, from, to});
        if (!res.ok()) return Err{res.error()};
        return read_values(*res);
    });
}

// Counts live items only, so the result can be lower than the number of stored rows until
// purge_expired runs.
Result<std::uint64_t> StateStore::list_len(const StateScope& scope, const std::string& key) const {
    const std::string s = scope.key();
    return locked(*db_, [&](duckdb::Connection& conn) {
        return read_count(conn,
                          "SELECT COUNT(*) FROM state_list_items WHERE scope = ? AND key = ? "
                          "AND (expires_at IS NULL OR expires_at > now())",
                          {s, key});
    });
}

}  // namespace corvane
