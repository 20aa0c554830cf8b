// Key listings with the number of live values of each key.
#include "common.hpp"
#include "corvane/state_store.hpp"

namespace corvane {

using namespace state_detail;

// Reads the scope's keys first and then runs one count query for each of them, all inside a single
// locked call. Without a limit every key is listed and the offset is not used.
Result<std::vector<StateKeyInfo>> StateStore::list_keys(const StateScope& scope, std::optional<std::int64_t> limit,
                                                        std::int64_t offset) const {
    const std::string s = scope.key();
    return locked(*db_, [&](duckdb::Connection& conn) -> Result<std::vector<StateKeyInfo>> {
        auto listing = limit ? conn.query_cached("SELECT key, kind FROM state_keys WHERE scope = ? "
                                                 "ORDER BY key LIMIT ? OFFSET ?",
                                                 {s, *limit, offset})
                             : conn.query_cached("SELECT key, kind FROM state_keys WHERE scope = ? ORDER BY key", {s});
        if (!listing.ok()) return Err{listing.error()};
        std::vector<std::pair<std::string, std::string>> rows;
        // The listing is read to its end before the count queries use the same connection. A row
        // whose key or kind can't be read is left out without an error.
        while (listing->next()) {
            auto key = listing->text(0);
            auto kind = listing->text(1);
            if (key.ok() && kind.ok()) rows.emplace_back(std::move(key.value()), std::move(kind.value()));
        }
        std::vector<StateKeyInfo> out;
        for (auto& [key, kind_text] : rows) {
            // Any kind text other than set or list is treated as a scalar.
            const StateKind kind = kind_text == "set" ? StateKind::Set
                                   : kind_text == "list" ? StateKind::List
                                                         : StateKind::Scalar;
            const char* table = kind == StateKind::Set    ? "state_set_members"
                                : kind == StateKind::List ? "state_list_items"
                                                          : "state_scalars";
            // A table name can't be a bound parameter, so it is joined in from the fixed literals
            // above, while scope and key are bound. Of three values with one expired, two are
            // counted.
            auto n = conn.query_cached(std::string("SELECT COUNT(*) FROM ") + table +
                                           " WHERE scope = ? AND key = ? AND (expires_at IS NULL OR expires_at > now())",
                                       {s, key});
            // A key whose values have all expired stays in the list with size 0; a failed count
            // gives 0 too and doesn't fail the listing.
            std::uint64_t size = 0;
            if (n.ok() && n->next())
                if (auto v = n->i64(0); v.ok() && v.value() > 0) size = static_cast<std::uint64_t>(v.value());
            // The key is moved only here because the count query still needs it.
            out.push_back({std::move(key), kind, size});
        }
        return out;
    });
}

Result<std::vector<StateKeyInfo>> StateStore::keys(const StateScope& scope) const {
    return list_keys(scope, std::nullopt, 0);
}

Result<std::vector<StateKeyInfo>> StateStore::keys_page(const StateScope& scope, const ValueFilter& filter) const {
    // A negative offset is taken as 0.
    return list_keys(scope, effective_limit(filter.limit), filter.offset > 0 ? filter.offset : 0);
}

}  // namespace corvane
