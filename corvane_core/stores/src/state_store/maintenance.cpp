// Purges and scope renaming.
#include "common.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/state_store/state_store.hpp"
#include "corvane/util/time_format.hpp"

namespace corvane {

using namespace state_detail;

namespace {

// The tables that hold values and an expires_at column; state_keys has none and is handled
// separately by both purges. A new value table belongs here and also in the orphan check,
// rename_scope and delete_, which name their tables themselves.
constexpr const char* kValueTables[] = {"state_scalars", "state_list_items", "state_set_members"};

}  // namespace

// Deletes expired values, then keys left without any. The result counts the values only, not the
// key rows.
Result<std::uint64_t> StateStore::purge_expired() const {
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<std::uint64_t> {
            std::uint64_t removed = 0;
            for (const char* table : kValueTables) {
                auto r = conn.execute(std::string("DELETE FROM ") + table +
                                      " WHERE expires_at IS NOT NULL AND expires_at <= now()");
                if (!r.ok()) return Err{r.error()};
                removed += r.value();
            }
            // Must follow the value deletes, or a key whose last value has just been purged would
            // still look used. It also clears keys emptied earlier, for example by srem, which
            // leaves the key row.
            auto orphans = conn.execute(
                "DELETE FROM state_keys WHERE "
                "NOT EXISTS (SELECT 1 FROM state_scalars v WHERE v.scope = state_keys.scope AND v.key = state_keys.key) "
                "AND NOT EXISTS (SELECT 1 FROM state_list_items v WHERE v.scope = state_keys.scope AND v.key = state_keys.key) "
                "AND NOT EXISTS (SELECT 1 FROM state_set_members v WHERE v.scope = state_keys.scope AND v.key = state_keys.key)");
            if (!orphans.ok()) return Err{orphans.error()};
            return removed;
        });
    });
}

// Deletes keys whose scope matches the prefix and whose updated_at lies before the cutoff,
// together with their values, expired or not. Returns the number of keys, not of values.
Result<std::uint64_t> StateStore::purge_older_than(const std::string& prefix, std::int64_t days) const {
    std::int64_t secs;
    // The cutoff lies `days` plus five seconds back: 2 days give 172805 seconds. On overflow the
    // span is pinned to the 64-bit limit with the sign of `days`.
    if (__builtin_mul_overflow(days, std::int64_t{86400}, &secs) || __builtin_add_overflow(secs, 5, &secs))
        secs = days > 0 ? INT64_MAX : INT64_MIN;
    const std::string cutoff = util::format_sql_seconds(util::minus_seconds_clamped(platform::utc_now(), secs));
    const std::string pattern = prefix + "%";
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<std::uint64_t> {
            // Values go before their keys because the EXISTS test reads updated_at from
            // state_keys; with the key rows gone first it would match nothing.
            for (const char* table : kValueTables) {
                auto r = conn.execute(std::string("DELETE FROM ") + table +
                                          " WHERE scope LIKE ? AND EXISTS (SELECT 1 FROM state_keys k "
                                          "WHERE k.scope = " + table + ".scope AND k.key = " + table + ".key "
                                          "AND k.updated_at < CAST(? AS TIMESTAMP))",
                                      {pattern, cutoff});
                if (!r.ok()) return Err{r.error()};
            }
            auto keys = conn.execute("DELETE FROM state_keys WHERE scope LIKE ? AND updated_at < CAST(? AS TIMESTAMP)",
                                     {pattern, cutoff});
            if (!keys.ok()) return Err{keys.error()};
            return keys.value();
        });
    });
}

// Moves the rows of one scope to another and returns the rows moved over all four tables, key rows
// included: one scalar key without a clash gives 2.
Result<std::uint64_t> StateStore::rename_scope(const StateScope& from, const StateScope& to) const {
    const std::string src = from.key();
    const std::string dst = to.key();
    // Renaming a scope onto itself would first delete every one of its keys as
    // a clash with itself: there is nothing to move.
    if (src == dst) return std::uint64_t{0};
    if (auto storable = state_detail::key_storable(dst, {}); !storable.ok()) return Err{storable.error()};
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<std::uint64_t> {
            std::uint64_t moved = 0;
            for (const char* table : {"state_keys", "state_scalars", "state_list_items", "state_set_members"}) {
                const std::string t = table;
                // Where both scopes hold a key in this table, the destination's rows stay and the
                // source's are dropped. Without this the UPDATE could run into the primary key.
                auto clash = conn.execute("DELETE FROM " + t + " WHERE scope = ? AND key IN (SELECT key FROM " + t +
                                              " WHERE scope = ?)",
                                          {src, dst});
                if (!clash.ok()) return Err{clash.error()};
                auto move = conn.execute("UPDATE " + t + " SET scope = ? WHERE scope = ?", {dst, src});
                if (!move.ok()) return Err{move.error()};
                moved += move.value();
            }
            return moved;
        });
    });
}

}  // namespace corvane
