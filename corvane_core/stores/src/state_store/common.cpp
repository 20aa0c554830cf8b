/*
 * Gives the state store's operations their shared steps: names for kinds and filter operators, key
 * registration, expiry times, and the decoding of query results. A key is bound to one kind in
 * `state_keys`: registering it checks the lengths first, then compares the stored kind or inserts
 * a new row. Database and parse failures come back as `Result` errors, while negative counts and
 * limits are replaced by usable numbers.
 */
#include "common.hpp"

#include "corvane/duckdb/bounded_key.hpp"

#include "corvane/platform/clock.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/time_format.hpp"

namespace corvane {

std::string_view state_kind_name(StateKind kind) {
    switch (kind) {
        case StateKind::Scalar: return "scalar";
        case StateKind::List: return "list";
        case StateKind::Set: return "set";
    }
    return "scalar";
}

std::string_view filter_op_name(FilterOp op) {
    // Indexed by the operator's numeric value without a bounds check, so the names must stand in
    // the enum's order.
    static constexpr std::string_view kNames[] = {"eq", "ne", "contains", "prefix", "gt",
                                                  "gte", "lt", "lte", "exists"};
    return kNames[static_cast<std::size_t>(op)];
}

// Tries each value up to and including `Exists`, so an operator numbered after it would not be
// found. The match is exact: "gte" is reached at index 5, while "GTE" gives nullopt.
std::optional<FilterOp> parse_filter_op(std::string_view word) {
    for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(FilterOp::Exists); ++i)
        if (filter_op_name(static_cast<FilterOp>(i)) == word) return static_cast<FilterOp>(i);
    return std::nullopt;
}

namespace state_detail {
namespace {

// Unknown text reads as a scalar, the same fallback `state_kind_name` uses.
StateKind kind_from_text(std::string_view text) {
    if (text == "list") return StateKind::List;
    if (text == "set") return StateKind::Set;
    return StateKind::Scalar;
}

}  // namespace

Result<void> key_storable(const std::string& scope, const std::string& key) {
    // Both are the table's key: longer ones would make rows the database
    // refuses (see bounded_key.hpp), so they are refused here, clearly.
    if (!duckdb::key_within(scope))
        return Err{"state scope is longer than " + std::to_string(duckdb::kMaxKeyBytes) + " bytes"};
    if (!duckdb::key_within(key))
        return Err{"state key is longer than " + std::to_string(duckdb::kMaxKeyBytes) + " bytes"};
    return {};
}

Result<void> register_key(duckdb::Connection& conn, const std::string& scope, const std::string& key, StateKind kind) {
    if (auto storable = key_storable(scope, key); !storable.ok()) return storable;
    auto found = conn.query_cached("SELECT kind FROM state_keys WHERE scope = ? AND key = ?", {scope, key});
    if (found.ok() && found->next()) {
        if (auto text = found->text(0); text.ok()) {
            const StateKind stored = kind_from_text(text.value());
            // A key already registered with this kind is left as it is, `updated_at` included;
            // `touch_key` moves that time.
            if (stored == kind) return {};
            return Err{"key '" + key + "' is a " + std::string(state_kind_name(stored)) + " value, not a " +
                       std::string(state_kind_name(kind)) + " value"};
        }
    }
    // Not registered (or the look-up failed): the insert decides.
    auto ins = conn.execute("INSERT INTO state_keys (scope, key, kind, created_at, updated_at) "
                            "VALUES (?, ?, ?, now(), now())",
                            {scope, key, state_kind_name(kind)});
    if (!ins.ok()) return Err{ins.error()};
    return {};
}

// An update that matches no row still succeeds, so this neither registers a key nor reports a
// missing one.
Result<void> touch_key(duckdb::Connection& conn, const std::string& scope, const std::string& key) {
    auto r = conn.execute("UPDATE state_keys SET updated_at = now() WHERE scope = ? AND key = ?", {scope, key});
    if (!r.ok()) return Err{r.error()};
    return {};
}

duckdb::Param expiry(StateTtl ttl) {
    if (!ttl) return {};
    return util::format_sql_timestamp(util::shift_clamped(platform::utc_now(), *ttl));
}

Result<Json> parse_value(const std::string& text) {
    auto value = read_json(text);
    if (!value) return Err{std::move(value.error().message)};
    return std::move(*value);
}

// Expects JSON text in the first column; one unreadable value fails the whole read, and no partial
// list is returned.
Result<std::vector<Json>> read_values(duckdb::QueryResult& rows) {
    std::vector<Json> out;
    while (rows.next()) {
        auto text = rows.text(0);
        if (!text.ok()) return Err{text.error()};
        auto value = parse_value(text.value());
        if (!value.ok()) return Err{value.error()};
        out.push_back(std::move(value.value()));
    }
    // `next()` also ends the loop when fetching fails, so without this check a cut-off result
    // would pass as complete.
    if (rows.fetch_error()) return Err{*rows.fetch_error()};
    return out;
}

Result<std::uint64_t> read_count(duckdb::Connection& conn, std::string_view sql, const duckdb::Params& params) {
    auto n = conn.query_count(sql, params);
    if (!n.ok()) return Err{n.error()};
    // Clamped before the cast, which would turn -1 into the largest 64-bit value.
    return static_cast<std::uint64_t>(n.value() < 0 ? 0 : n.value());
}

// Unset and negative limits become 1000, but 0 stays 0 and 5000 stays 5000: there is no upper cap.
std::int64_t effective_limit(const std::optional<std::int64_t>& limit) {
    return limit && *limit >= 0 ? *limit : 1000;
}

}  // namespace state_detail
}  // namespace corvane
