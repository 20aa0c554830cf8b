// Filtered reads: list items or set members selected by a comparison on a
// field inside their JSON value.
#include "common.hpp"
#include "corvane/config/boxed.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/duckdb/value_json.hpp"
#include "corvane/state_store/state_store.hpp"

namespace corvane {

using namespace state_detail;

namespace {

// The path as a SQL string literal "'$.<path>'". The path comes from
// configuration; doubling its quotes keeps it a literal.
std::string path_literal(const std::string& path) { return duckdb::string_literal("$." + path); }

// The text bound for the text operators: a string's own characters, any
// other value's compact JSON text.
std::string comparison_text(const Json& v) { return v.is_string() ? v.get<std::string>() : duckdb::json_text(v); }

}  // namespace

// Builds one SELECT over `table` for both list_filter and set_filter. `table` and `order` go into
// the SQL text as they are, so pass only fixed names; scope, key, compared value, limit and offset
// are bound. Without a path the operator and value are ignored and the live values of the key come
// back page by page.
Result<std::vector<Json>> StateStore::query_filtered(const StateScope& scope, const std::string& key,
                                                     const ValueFilter& filter, std::string_view table,
                                                     std::string_view order) const {
    // Parameters are added in the order of the question marks in the finished statement: scope,
    // key, the compared value if the operator has one, limit, offset. A condition with a different
    // number of marks needs the second switch changed with it.
    duckdb::Params params{scope.key(), key};
    std::string condition;
    if (filter.path) {
        const std::string p = path_literal(*filter.path);
        const std::string text_at = "json_extract_string(value, " + p + ")";
        switch (filter.op) {
            case FilterOp::Eq: condition = text_at + " = ?"; break;
            // A value without the field yields SQL NULL here, and NULL <> x is not true, so such
            // rows are left out of Ne as well as Eq.
            case FilterOp::Ne: condition = text_at + " <> ?"; break;
            case FilterOp::Contains: condition = text_at + " ILIKE '%' || ? || '%'"; break;
            case FilterOp::Prefix: condition = text_at + " ILIKE ? || '%'"; break;
            case FilterOp::Gt:
            case FilterOp::Gte:
            case FilterOp::Lt:
            case FilterOp::Lte: {
                // Indexed by distance from Gt, so the enum must keep Gt, Gte, Lt, Lte adjacent and
                // in this order. Path age with Lte gives index 3 and
                // CAST(json_extract_string(value, '$.age') AS DOUBLE) <= ?.
                static constexpr std::string_view kOps[] = {">", ">=", "<", "<="};
                condition = "CAST(" + text_at + " AS DOUBLE) " +
                            std::string(kOps[static_cast<int>(filter.op) - static_cast<int>(FilterOp::Gt)]) + " ?";
                break;
            }
            case FilterOp::Exists: condition = "json_extract(value, " + p + ") IS NOT NULL"; break;
        }
        const Json& value = config::value_or_null(filter.value);
        switch (filter.op) {
            case FilterOp::Eq:
            case FilterOp::Ne:
            case FilterOp::Contains:
            // Text comparison: the number 5 is bound as the text 5, so Eq matches both a stored 5
            // and a stored "5".
            case FilterOp::Prefix: params.emplace_back(comparison_text(value)); break;
            case FilterOp::Gt:
            case FilterOp::Gte:
            case FilterOp::Lt:
            case FilterOp::Lte:
                if (!value.is_number())
                    return Err{"numeric filter needs a number value, got: " + duckdb::json_text(value)};
                params.emplace_back(value.get<double>());
                break;
            case FilterOp::Exists: break;
        }
    }
    params.emplace_back(effective_limit(filter.limit));
    params.emplace_back(filter.offset > 0 ? filter.offset : std::int64_t{0});

    std::string sql = "SELECT value FROM " + std::string(table) +
                      " WHERE scope = ? AND key = ? AND (expires_at IS NULL OR expires_at > now())";
    if (!condition.empty()) sql += " AND " + condition;
    sql += " ORDER BY " + std::string(order) + " LIMIT ? OFFSET ?";

    return locked(*db_, [&](duckdb::Connection& conn) -> Result<std::vector<Json>> {
        auto res = conn.query(sql, params);
        if (!res.ok()) return Err{res.error()};
        return read_values(*res);
    });
}

Result<std::vector<Json>> StateStore::list_filter(const StateScope& scope, const std::string& key,
                                                  const ValueFilter& filter) const {
    return query_filtered(scope, key, filter, "state_list_items", "seq ASC");
}

// The hash order means nothing to the caller but is repeatable, so limit and offset can step
// through the members.
Result<std::vector<Json>> StateStore::set_filter(const StateScope& scope, const std::string& key,
                                                 const ValueFilter& filter) const {
    return query_filtered(scope, key, filter, "state_set_members", "member_hash ASC");
}

}  // namespace corvane
