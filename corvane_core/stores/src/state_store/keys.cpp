// Key listings with the number of live values of each key.
#include "common.hpp"
#include "corvane/state_store/state_store.hpp"

namespace corvane {

using namespace state_detail;

namespace {

// The registered keys of a scope in key order, each with the live values of
// the table its kind names (one statement for the whole listing).
constexpr std::string_view kListing =
    "SELECT k.key, k.kind, CASE k.kind "
    "WHEN 'set' THEN (SELECT COUNT(*) FROM state_set_members v WHERE v.scope = k.scope AND v.key = k.key "
    "AND (v.expires_at IS NULL OR v.expires_at > now())) "
    "WHEN 'list' THEN (SELECT COUNT(*) FROM state_list_items v WHERE v.scope = k.scope AND v.key = k.key "
    "AND (v.expires_at IS NULL OR v.expires_at > now())) "
    "ELSE (SELECT COUNT(*) FROM state_scalars v WHERE v.scope = k.scope AND v.key = k.key "
    "AND (v.expires_at IS NULL OR v.expires_at > now())) END "
    "FROM state_keys k WHERE k.scope = ? ORDER BY k.key";

// Turns the stored kind text back into the enum. Any other text becomes Scalar, matching the ELSE
// branch of kListing, which counts such a key in state_scalars; a new kind has to be added in both
// places.
StateKind kind_of(const std::string& text) {
    if (text == "set") return StateKind::Set;
    if (text == "list") return StateKind::List;
    return StateKind::Scalar;
}

}  // namespace

// Shared by keys and keys_page. Without a limit the whole listing is read and the offset is
// ignored.
Result<std::vector<StateKeyInfo>> StateStore::list_keys(const StateScope& scope, std::optional<std::int64_t> limit,
                                                        std::int64_t offset) const {
    const std::string s = scope.key();
    return locked(*db_, [&](duckdb::Connection& conn) -> Result<std::vector<StateKeyInfo>> {
        auto listing = limit ? conn.query_cached(std::string(kListing) + " LIMIT ? OFFSET ?", {s, *limit, offset})
                             : conn.query_cached(kListing, {s});
        if (!listing.ok()) return Err{listing.error()};
        std::vector<StateKeyInfo> out;
        while (listing->next()) {
            auto key = listing->text(0);
            auto kind = listing->text(1);
            if (!key.ok() || !kind.ok()) continue;  // an unreadable row is skipped
            auto n = listing->i64(2);
            // A count that is unreadable or not positive becomes 0, so the key stays in the
            // listing. 0 is also a normal size: the values have expired or been removed while the
            // key's row is still registered.
            const std::uint64_t size = n.ok() && n.value() > 0 ? static_cast<std::uint64_t>(n.value()) : 0;
            out.push_back({std::move(key.value()), kind_of(kind.value()), size});
        }
        return out;
    });
}

Result<std::vector<StateKeyInfo>> StateStore::keys(const StateScope& scope) const {
    return list_keys(scope, std::nullopt, 0);
}

// Of the filter only limit and offset are used. With no limit and offset -5 the page holds the
// first 1000 keys.
Result<std::vector<StateKeyInfo>> StateStore::keys_page(const StateScope& scope, const ValueFilter& filter) const {
    return list_keys(scope, effective_limit(filter.limit), filter.offset > 0 ? filter.offset : 0);
}

}  // namespace corvane
