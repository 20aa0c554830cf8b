// Filter, aggregate, sort, limit, then a chart or a table.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "corvane/api/chart.hpp"
#include "corvane/config/write.hpp"
#include "corvane_tools/util/sorted_json.hpp"
#include "corvane_tools/visual/blocks.hpp"
#include "corvane_tools/visualize/pipeline.hpp"
#include "util/json_member.hpp"

namespace corvane::tools::visualize_tool {

namespace {

// Gives null for a member of another type as well as for a missing one, so callers treat a wrongly
// typed option as not given. The pointer leads into `object`, which must outlive it.
const std::string* string_member(const Json& object, std::string_view name) {
    const Json* v = json_member(object, name);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Member names in ascending byte order.
std::vector<std::string> sorted_keys(const Json& object) {
    std::vector<std::string> keys;
    // A row that is not an object has no keys, so loops over the keys of a row pass over scalars
    // without a test of their own.
    if (!object.is_object()) return keys;
    keys.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The test for one field; a filter yields at most one of these per field, and a row must pass them
// all.
struct Condition {
    std::string field;
    std::string op;
    Json operand;
};

Result<void, std::string> filter_rows(const Json& filter, std::vector<Json>& rows) {
    // A null filter is an error too, unlike a null `aggregate`, which the pipeline skips.
    if (!filter.is_object()) return Err{std::string("filter must be an object of { field: { op: value } }")};
    std::vector<Condition> conditions;
    for (const auto& field : sorted_keys(filter)) {
        const Json& ops = filter.at(field);
        // A field whose value is not an object, or is an empty one, sets no condition and so
        // removes no rows.
        if (!ops.is_object() || ops.empty()) continue;
        // One operator counts per field, the first in byte order: {"gte": 1, "lt": 9} filters by
        // `gte` alone.
        const std::string op = sorted_keys(ops).front();
        conditions.push_back({field, op, ops.at(op)});
    }
    if (conditions.empty()) return {};
    std::vector<Json> kept;
    kept.reserve(rows.size());
    for (auto& row : rows) {
        bool pass = true;
        for (const auto& c : conditions) {
            const Json* value = json_member(row, c.field);
            // A row without the field fails whatever the operator, `ne` included.
            if (!value || !match_condition(*value, c.op, c.operand)) {
                pass = false;
                break;
            }
        }
        if (pass) kept.push_back(std::move(row));
    }
    rows = std::move(kept);
    return {};
}

// JSON can write neither infinity nor NaN, so a sum or average that leaves the finite range is
// given as null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The pointers lead into the vector being aggregated, so it must not change while groups are in
// use.
struct Group {
    std::vector<const Json*> rows;
    const Json* value = nullptr;  // the group field's value of its first row that has one
};

// Replaces the rows by one object per group, made of the group field and the metrics; other fields
// drop out. With no input rows there are no groups, so even a plain count gives an empty result,
// not a row with 0.
Result<void, std::string> aggregate_rows(const Json& args, const Json& aggregate, std::vector<Json>& rows) {
    const std::string* group_by = string_member(args, "group_by");
    const Json* count_flag = json_member(aggregate, "count");
    // The flag must be the boolean true; a 1 or the text "true" does not switch counting on.
    const bool counting = count_flag && count_flag->is_boolean() && count_flag->get<bool>();
    const auto sums = metric_fields(aggregate, "sum");
    const auto avgs = metric_fields(aggregate, "avg");
    const auto mins = metric_fields(aggregate, "min");
    const auto maxs = metric_fields(aggregate, "max");
    if (!counting && sums.empty() && avgs.empty() && mins.empty() && maxs.empty()) {
        return Err{std::string("aggregate has no metrics (set count, or sum/avg/min/max)")};
    }
    std::map<std::string, Group> groups;  // by key, in byte order
    for (const Json& row : rows) {
        const Json* value = group_by ? json_member(row, *group_by) : nullptr;
        // The key is the value's JSON text, so the number 1 and the string "1" form separate
        // groups, and groups 9 and 10 come out as 10, 9. Rows without the field, or all rows when
        // there is no `group_by`, share the empty key, which no JSON text equals and which sorts
        // first.
        Group& g = groups[value ? to_json_text(sorted_json(*value)) : std::string()];
        g.rows.push_back(&row);
        if (value && !g.value) g.value = value;
    }
    std::vector<Json> out;
    out.reserve(groups.size());
    for (const auto& [key, g] : groups) {
        Json object = Json::object();
        if (group_by && g.value) object[*group_by] = *g.value;
        if (counting) object["count"] = static_cast<std::uint64_t>(g.rows.size());
        for (const auto& f : sums) {
            // Adding to -0.0 leaves a number unchanged, even -0.0 itself, which a start of 0.0
            // would turn into 0.0. A group without numbers in this field keeps the start value and
            // gives a zero, not null.
            double sum = -0.0;
            for (const Json* row : g.rows) {
                if (const Json* v = json_member(*row, f)) {
                    if (auto n = numeric_view(*v)) sum += *n;
                }
            }
            object["sum_" + f] = finite_or_null(sum);
        }
        for (const auto& f : avgs) {
            double sum = -0.0;
            // Counts just the rows with a numeric view: 2, "4" and "n/a" average to 6 / 2 = 3.
            // With none the average is null, which also avoids dividing by zero.
            std::size_t n = 0;
            for (const Json* row : g.rows) {
                if (const Json* v = json_member(*row, f)) {
                    if (auto x = numeric_view(*v)) {
                        sum += *x;
                        ++n;
                    }
                }
            }
            object["avg_" + f] = n == 0 ? Json(nullptr) : finite_or_null(sum / static_cast<double>(n));
        }
        for (const auto& f : mins) {
            const Json* best = nullptr;
            for (const Json* row : g.rows) {
                const Json* v = json_member(*row, f);
                // Strict comparison keeps the first of equal values, while the loop for max uses
                // >= and keeps the last. It shows when equal values differ in form: for 5 and then
                // "5.0", min gives 5 and max gives "5.0".
                if (v && (!best || compare_values(*v, *best) < 0)) best = v;
            }
            // The value goes out in its own form, text included. If no row of the group has the
            // field, the member is left out.
            if (best) object["min_" + f] = *best;
        }
        for (const auto& f : maxs) {
            const Json* best = nullptr;
            for (const Json* row : g.rows) {
                const Json* v = json_member(*row, f);
                if (v && (!best || compare_values(*v, *best) >= 0)) best = v;
            }
            if (best) object["max_" + f] = *best;
        }
        out.push_back(sorted_json(object));
    }
    // The groups point into the old rows, so this must wait until the output is complete.
    rows = std::move(out);
    return {};
}

void sort_rows(const Json& sort, std::vector<Json>& rows) {
    const std::string* by = string_member(sort, "by");
    if (!by || rows.size() < 2) return;
    const std::string* dir = string_member(sort, "dir");
    const bool descending = dir && *dir == "desc";
    // Rows without the field go after those that have it. Descending order turns the whole
    // comparison round, so there they come first.
    const auto order = [&](const Json& a, const Json& b) {
        const Json* x = json_member(a, *by);
        const Json* y = json_member(b, *by);
        if (x && y) return compare_values(*x, *y);
        if (x) return -1;
        if (y) return 1;
        return 0;
    };
    // Testing for c > 0, instead of reversing an ascending result, keeps equal rows in their input
    // order in both directions.
    std::stable_sort(rows.begin(), rows.end(), [&](const Json& a, const Json& b) {
        const int c = order(a, b);
        return descending ? c > 0 : c < 0;
    });
}

std::string label_field(const Json& args, const std::vector<Json>& rows) {
    // A given `x` is taken as it stands, even if no row has that field; the labels are then null.
    if (const std::string* x = string_member(args, "x")) return *x;
    for (const Json& row : rows) {
        for (const auto& key : sorted_keys(row)) {
            // Keys are tried in byte order, not in the order of the input. For {"cost": 3, "name":
            // "a"} the label is `name`; a boolean or null also counts as non-numeric.
            if (!numeric_view(row.at(key))) return key;
        }
    }
    // Reached when the rows hold nothing but numeric values. The first key of the first row
    // becomes the label and is thereby kept out of the automatic series.
    if (!rows.empty() && rows.front().is_object() && !rows.front().empty()) return sorted_keys(rows.front()).front();
    return {};
}

std::vector<Json> column_values(const std::vector<Json>& rows, const std::string& field) {
    std::vector<Json> values;
    values.reserve(rows.size());
    for (const Json& row : rows) {
        const Json* v = json_member(row, field);
        // A missing value becomes null instead of being skipped, so labels and series stay equally
        // long and position i means row i in all of them.
        values.push_back(v ? *v : Json(nullptr));
    }
    return values;
}

BuiltBlock chart_of(const Json& args, const std::vector<Json>& rows, const std::string& type, const Json& title) {
    const std::string label = label_field(args, rows);
    Json series = Json::array();
    const Json* given = json_member(args, "series");
    // An empty `series` array counts as none, so the series are then picked from the rows.
    if (given && given->is_array() && !given->empty()) {
        for (const Json& element : *given) {
            const std::string* field = string_member(element, "field");
            const std::string* name = string_member(element, "name");
            const std::string f = field ? *field : std::string();
            series.push_back(config::to_json(api::ChartSeries{name ? *name : f, column_values(rows, f)}));
        }
    } else {
        std::vector<std::string> numeric;
        std::set<std::string> seen;
        for (const Json& row : rows) {
            for (const auto& key : sorted_keys(row)) {
                // One numeric value in some row is enough to make a field a series; its other
                // values are copied as they are. `seen` drops repeats, while `numeric` keeps the
                // order of first appearance.
                if (key == label || seen.count(key) || !numeric_view(row.at(key))) continue;
                seen.insert(key);
                numeric.push_back(key);
            }
        }
        for (const auto& f : numeric) series.push_back(config::to_json(api::ChartSeries{f, column_values(rows, f)}));
    }
    Json spec = Json{{"labels", column_values(rows, label)}, {"series", std::move(series)}, {"title", title},
                     {"type", type}};
    std::string content = to_json_text(spec);
    return {visual_tool::chart_block(spec), std::move(content)};
}

BuiltBlock table_of(const Json& args, std::vector<Json> rows, const Json& title) {
    std::optional<Json> columns;
    if (const Json* c = json_member(args, "columns")) {
        columns = *c;
    } else {
        columns = visual_tool::infer_columns(rows);
    }
    std::optional<Json> options;
    if (const Json* o = json_member(args, "options")) options = *o;
    std::optional<std::string> title_text;
    if (title.is_string()) title_text = title.get<std::string>();
    Json content = Json::object();
    content["count"] = static_cast<std::uint64_t>(rows.size());
    // A copy, because the rows themselves are moved into the block at the end.
    content["rows"] = Json(rows);
    return {visual_tool::table_block(title_text, columns, std::move(rows), options), to_json_text(content)};
}

}  // namespace

// The order of steps decides which names a step sees: `filter` works on the incoming fields, while
// `sort`, `x` and `series` work on the aggregated ones, such as `sum_cost`. The limit comes after
// the sort, so it keeps the top rows.
Result<BuiltBlock, std::string> run_pipeline(const Json& args, std::vector<Json> rows) {
    for (auto& row : rows) {
        if (row.is_object()) row = sorted_json(row);
    }
    if (const Json* filter = json_member(args, "filter")) {
        if (auto r = filter_rows(*filter, rows); !r) return Err{std::move(r.error())};
    }
    if (const Json* aggregate = json_member(args, "aggregate"); aggregate && !aggregate->is_null()) {
        if (auto r = aggregate_rows(args, *aggregate, rows); !r) return Err{std::move(r.error())};
    }
    if (const Json* sort = json_member(args, "sort")) sort_rows(*sort, rows);
    if (const Json* limit = json_member(args, "limit"); limit && limit->is_number_integer()) {
        const bool negative = !limit->is_number_unsigned() && limit->get<std::int64_t>() < 0;
        // A limit of 0 leaves no rows; one that is negative, not an integer or above the row count
        // changes nothing.
        if (!negative && limit->get<std::uint64_t>() < rows.size()) rows.resize(limit->get<std::size_t>());
    }
    const std::string* title = string_member(args, "title");
    const Json title_value = title ? Json(*title) : Json(nullptr);
    const std::string* as = string_member(args, "as");
    const std::string as_text = as ? *as : std::string();
    // A chart type in `as` settles it, and "table" wins even when `x` or `series` is present. With
    // other text or no `as`, either of those two gives a bar chart, and without them the result is
    // a table.
    const bool chart = is_chart_type(as_text) ||
                       (as_text != "table" && (json_member(args, "x") != nullptr || json_member(args, "series") != nullptr));
    if (chart) return chart_of(args, rows, is_chart_type(as_text) ? as_text : "bar", title_value);
    return table_of(args, std::move(rows), title_value);
}

}  // namespace corvane::tools::visualize_tool
