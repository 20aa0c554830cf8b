// Sets: members identified by the hash of their canonical JSON text.
#include <fmt/format.h>

#include "common.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/duckdb/value_json.hpp"
#include "corvane/state_store/state_store.hpp"
#include "corvane/util/json.hpp"

namespace corvane {

using namespace state_detail;

// 64-bit FNV-1a over the bytes of the JSON text, as 16 hex digits with leading zeros. The result
// is stored in the primary key, so a change to the hash or to json_text would keep srem from
// finding existing members and let sadd store them twice.
std::string StateStore::member_hash(const Json& value) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // unsigned char keeps bytes from 0x80 up from being sign-extended, which would flip the high
    // bits of the hash too.
    for (unsigned char c : duckdb::json_text(value)) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return fmt::format("{:016x}", h);
}

Result<bool> StateStore::sadd(const StateScope& scope, const std::string& key, const Json& member,
                              StateTtl ttl) const {
    const std::string s = scope.key();
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<bool> {
            if (auto r = register_key(conn, s, key, StateKind::Set); !r.ok()) return Err{r.error()};
            // A member already stored keeps its row unchanged and the insert reports 0 rows, which
            // makes sadd return false.
            auto ins = conn.execute(
                "INSERT INTO state_set_members (scope, key, member_hash, value, created_at, expires_at) "
                "VALUES (?, ?, ?, ?, now(), ?) ON CONFLICT (scope, key, member_hash) DO NOTHING",
                {s, key, member_hash(member), duckdb::json_text(member), expiry(ttl)});
            if (!ins.ok()) return Err{ins.error()};
            if (item_cap_) {
                // Keep the newest members up to the cap.
                auto trim = conn.execute(
                    "DELETE FROM state_set_members WHERE scope = ? AND key = ? AND member_hash NOT IN ("
                    "SELECT member_hash FROM state_set_members WHERE scope = ? AND key = ? "
                    "ORDER BY created_at DESC, rowid DESC LIMIT ?)",
                    {s, key, s, key, static_cast<std::int64_t>(*item_cap_)});
                if (!trim.ok()) return Err{trim.error()};
            }
            // Runs for a duplicate as well, so adding a known member still renews updated_at,
            // which purge_older_than goes by.
            if (auto r = touch_key(conn, s, key); !r.ok()) return Err{r.error()};
            return ins.value() > 0;
        });
    });
}

// Sorted by the stored JSON text rather than by number, so 10 comes before 9.
Result<std::vector<Json>> StateStore::smembers(const StateScope& scope, const std::string& key) const {
    const std::string s = scope.key();
    return locked(*db_, [&](duckdb::Connection& conn) -> Result<std::vector<Json>> {
        auto res = conn.query(
            "SELECT value FROM state_set_members WHERE scope = ? AND key = ? "
            "AND (expires_at IS NULL OR expires_at > now()) ORDER BY value",
            {s, key});
        if (!res.ok()) return Err{res.error()};
        return read_values(*res);
    });
}

// Leaves the row in state_keys when the last member goes, so the key is still listed, with size 0,
// until a purge drops it.
Result<bool> StateStore::srem(const StateScope& scope, const std::string& key, const Json& member) const {
    const std::string s = scope.key();
    return locked(*db_, [&](duckdb::Connection& conn) -> Result<bool> {
        auto del = conn.execute("DELETE FROM state_set_members WHERE scope = ? AND key = ? AND member_hash = ?",
                                {s, key, member_hash(member)});
        if (!del.ok()) return Err{del.error()};
        return del.value() > 0;
    });
}

Result<std::uint64_t> StateStore::scard(const StateScope& scope, const std::string& key) const {
    const std::string s = scope.key();
    return locked(*db_, [&](duckdb::Connection& conn) {
        return read_count(conn,
                          "SELECT COUNT(*) FROM state_set_members WHERE scope = ? AND key = ? "
                          "AND (expires_at IS NULL OR expires_at > now())",
                          {s, key});
    });
}

}  // namespace corvane
