/*
 * Maps each pair of origin and external id to a canonical user id in a DuckDB table, so that
 * several external ids can stand for one user. resolve answers from the known_ cache if it can and
 * otherwise reads or inserts the row on the locked connection; merge_users and unlink_user rewrite
 * canonical values in bulk and empty that cache. resolve_user and its async form sit in front and
 * turn a failed lookup into the raw id.
 */
#include "brenlow/identity/user_registry.hpp"

#include <filesystem>

#include "brenlow/server/blocking.hpp"
#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/time_format.hpp"

namespace brenlow::identity {

namespace log = corvane::log;
using corvane::Err;
using corvane::Result;
using corvane::duckdb::Connection;

namespace {

// The primary key lets one external id exist once per origin, and the index serves merge_users and
// unlink_user, which search by canonical. IF NOT EXISTS lets this run again on a store that has
// the table.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS user_identities ("
    " origin TEXT NOT NULL,"
    " external_id TEXT NOT NULL,"
    " canonical TEXT NOT NULL,"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL,"
    " PRIMARY KEY (origin, external_id));"
    "CREATE INDEX IF NOT EXISTS idx_user_identities_canonical ON user_identities (canonical);";

std::string now_text() { return corvane::util::format_rfc3339_offset(corvane::platform::utc_now()); }

// The NUL keeps two pairs from sharing a key: without it "ab" with "c" and "a" with "bc" would
// both give "abc".
std::string known_key(corvane::Origin origin, const std::string& external_id) {
    std::string key(corvane::origin_text(origin));
    key.push_back('\0');
    key += external_id;
    return key;
}

}  // namespace

// Looks by external id alone, whatever the origin, and returns the bounded id itself when no row
// has it, so an unseen id counts as its own canonical. It takes the connection instead of locking
// because its callers already run inside locked.
Result<std::string> canonical_for_external_id(Connection& conn, const std::string& id) {
    const std::string external_id = corvane::duckdb::bounded_key(id);
    auto rows = conn.query("SELECT canonical FROM user_identities WHERE external_id = $1 LIMIT 1", {external_id});
    if (!rows) return Err{rows.error()};
    if (rows->next()) return rows->text(0);
    // next() is false at the end of the rows and also after a failed fetch; only the first means
    // the id is unseen.
    if (rows->fetch_error()) return Err{*rows->fetch_error()};
    return external_id;
}

std::optional<std::string> UserRegistryDb::known(corvane::Origin origin, const std::string& external_id) {
    return known_.get(known_key(origin, external_id));
}

Result<std::string> UserRegistryDb::resolve(corvane::Origin origin, const std::string& id) {
    // The trimmed text serves this test alone: " ann" and "ann" stay two identities.
    if (corvane::util::trim_unicode(id).empty()) return Err{std::string("external_id must not be empty")};
    // A sender's address or a header of any length is one identity, kept by
    // a bounded key (every real identifier is kept as it is).
    const std::string external_id = corvane::duckdb::bounded_key(id);
    if (auto hit = known(origin, external_id)) return std::move(*hit);
    return corvane::duckdb::locked(*conn_, [&](Connection& conn) -> Result<std::string> {
        const std::string now = now_text();
        const std::string origin_name(corvane::origin_text(origin));
        auto rows = conn.query_cached("SELECT canonical FROM user_identities WHERE origin = $1 AND external_id = $2",
                                      {origin_name, external_id});
        if (!rows) return Err{rows.error()};
        std::string canonical = external_id;
        if (rows->next()) {
            auto text = rows->text(0);
            if (!text) return Err{text.error()};
            canonical = std::move(*text);
        } else {
            if (rows->fetch_error()) return Err{*rows->fetch_error()};
            auto inserted = conn.execute_cached(
                "INSERT INTO user_identities (origin, external_id, canonical, created_at, updated_at)\n"
                "VALUES ($1, $2, $3, $4, $5)",
                {origin_name, external_id, external_id, now, now});
            if (!inserted) return Err{inserted.error()};
        }
        // Reached only once the row was read or inserted, so failures are not cached. The put
        // stays inside the locked section, where merges and unlinks also clear the cache, so that
        // an old canonical is not put back after their clear.
        known_.put(known_key(origin, external_id), canonical, kKnownFor);
        return canonical;
    });
}

// Moves the whole group of merged onto the canonical of survivor. With b and c both on canonical
// b, merging c into a looks up a and b, then rewrites both rows to a. Ids that already share a
// canonical give 0 and leave the cache alone.
Result<std::uint64_t> UserRegistryDb::merge_users(const std::string& survivor, const std::string& merged) {
    return corvane::duckdb::locked(*conn_, [&](Connection& conn) -> Result<std::uint64_t> {
        auto s = canonical_for_external_id(conn, survivor);
        if (!s) return Err{s.error()};
        auto m = canonical_for_external_id(conn, merged);
        if (!m) return Err{m.error()};
        if (*s == *m) return std::uint64_t{0};
        known_.clear();
        return conn.execute("UPDATE user_identities SET canonical = $1, updated_at = $2 WHERE canonical = $3",
                            {*s, now_text(), *m});
    });
}

Result<std::string> UserRegistryDb::canonical_id(const std::string& id) {
    return corvane::duckdb::locked(*conn_, [&](Connection& conn) { return canonical_for_external_id(conn, id); });
}

// Dissolves the entire group, not just the given id: with a and b both on canonical a, unlinking b
// looks up a and gives both rows their own external id back.
Result<std::uint64_t> UserRegistryDb::unlink_user(const std::string& id) {
    return corvane::duckdb::locked(*conn_, [&](Connection& conn) -> Result<std::uint64_t> {
        auto c = canonical_for_external_id(conn, id);
        if (!c) return Err{c.error()};
        known_.clear();
        return conn.execute("UPDATE user_identities SET canonical = external_id, updated_at = $1 WHERE canonical = $2",
                            {now_text(), *c});
    });
}

Result<std::vector<corvane::UserIdentity>> UserRegistryDb::list_identities() {
    return corvane::duckdb::locked(*conn_, [&](Connection& conn) -> Result<std::vector<corvane::UserIdentity>> {
        auto rows = conn.query(
            "SELECT origin, external_id, canonical, created_at\n"
            "FROM user_identities ORDER BY canonical, origin");
        if (!rows) return Err{rows.error()};
        std::vector<corvane::UserIdentity> out;
        while (rows->next()) {
            auto origin = rows->text(0);
            auto external_id = rows->text(1);
            auto canonical = rows->text(2);
            auto created_at = rows->opt_text(3);
            if (!origin) return Err{origin.error()};
            if (!external_id) return Err{external_id.error()};
            if (!canonical) return Err{canonical.error()};
            if (!created_at) return Err{created_at.error()};
            out.push_back({corvane::origin_from_text(*origin), std::move(*external_id), std::move(*canonical),
                           std::move(*created_at)});
        }
        // The loop also ends on a failed fetch; without this check a cut-off list would pass for a
        // complete one.
        if (rows->fetch_error()) return Err{*rows->fetch_error()};
        return out;
    });
}

// Searches canonical too, since merge_users can make an id canonical that has no row of its own.
Result<bool> UserRegistryDb::identity_exists(const std::string& id) {
    return corvane::duckdb::locked(*conn_, [&](Connection& conn) -> Result<bool> {
        auto n = conn.query_count("SELECT count(*) FROM user_identities WHERE external_id = $1 OR canonical = $1",
                                  {corvane::duckdb::bounded_key(id)});
        if (!n) return Err{n.error()};
        return *n > 0;
    });
}

Result<std::shared_ptr<UserRegistryDb>> open_user_registry(std::string_view path) {
    auto conn = corvane::duckdb::open_store_with_schema(path, kSchema, "user registry", "brenlow::identity");
    if (!conn) return Err{conn.error()};
    return std::make_shared<UserRegistryDb>(std::move(*conn));
}

// A registry failure is logged and the raw id used, so the caller can go on; nullopt means that no
// id was given.
std::optional<std::string> resolve_user(const std::shared_ptr<corvane::UserRegistry>& registry,
                                        corvane::Origin origin, const std::optional<std::string>& external_id) {
    if (!external_id || external_id->empty()) return std::nullopt;
    if (!registry) return *external_id;
    auto canonical = registry->resolve(origin, *external_id);
    if (canonical) return std::move(*canonical);
    log::warn(kUserRegistryLogTarget, "user resolve failed — using raw external id",
              {{"origin", std::string(corvane::origin_text(origin))}, {"error", canonical.error()}});
    return *external_id;
}

boost::asio::awaitable<std::optional<std::string>> resolve_user_async(std::shared_ptr<corvane::UserRegistry> registry,
                                                                      corvane::Origin origin,
                                                                      std::optional<std::string> external_id) {
    if (!external_id || external_id->empty()) co_return std::nullopt;
    if (registry)
        if (auto canonical = registry->known(origin, *external_id)) co_return std::move(*canonical);
    // The lambda holds its own reference to the registry for as long as the work runs. The id can
    // be moved because nothing below reads it.
    auto work = [registry, origin, id = std::move(external_id)]() { return resolve_user(registry, origin, id); };
    co_return co_await server::run_blocking(std::move(work));
}

}  // namespace brenlow::identity
