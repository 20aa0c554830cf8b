// Sequence and map filters: attr batch default dictsort first last groupby
// items join length list max min reverse slice sort sum unique.
#include <algorithm>
#include <fmt/format.h>
#include <unordered_set>

#include "builtin_util.hpp"
#include "corvane/util/unicode.hpp"
#include "methods.hpp"

namespace corvane::jinja::detail {

namespace {

Result<Value, Error> do_attr(State&, const Value& in, Args& args) {
    const Value* a[1];
    if (auto r = bind_args(args, {"name"}, a, 1, "attr"); !r) return Err{r.error()};
    // An undefined input passes through as the same value, without an attribute lookup.
    if (in.is_undefined()) return in;
    return get_attr(in, a[0]->to_display());
}

Result<Value, Error> do_batch(State&, const Value& in, Args& args) {
    const Value* a[2];
    if (auto r = bind_args(args, {"linecount", "fill_with"}, a, 1, "batch"); !r) return Err{r.error()};
    auto n = int_arg(a[0], 1, "linecount");
    if (!n) return Err{n.error()};
    if (*n <= 0) return bad_arg("batch size must be positive");
    // The bound also limits the padding below, which can grow a single short batch up to the full
    // batch size.
    if (*n > static_cast<Int>(kMaxSequenceItems)) return bad_arg("batch size too large");
    auto items = items_of(in);
    if (!items) return Err{items.error()};
    const std::size_t size = static_cast<std::size_t>(*n);
    std::vector<Value> out, cur;
    for (auto& item : *items) {
        cur.push_back(item);
        // The clear after the move puts cur back into a known empty state before it is reused.
        if (cur.size() == size) out.push_back(Value::list(std::move(cur))), cur.clear();
    }
    // Only the last batch can be short. Seven items in batches of three leave one over; with a
    // fill value that batch gets two copies of it, and without one it stays at length one.
    if (!cur.empty()) {
        if (a[1] && !a[1]->is_none())
            while (cur.size() < size) cur.push_back(*a[1]);
        out.push_back(Value::list(std::move(cur)));
    }
    return Value::list(std::move(out));
}

Result<Value, Error> do_default(State&, const Value& in, Args& args) {
    const Value* a[2];
    if (auto r = bind_args(args, {"default_value", "boolean"}, a, 0, "default"); !r) return Err{r.error()};
    const bool boolean = flag_arg(a[1], false);
    // By default only undefined is replaced, so none, 0 and false pass through; the boolean flag
    // extends the replacement to every falsy value.
    if (in.is_undefined() || (boolean && !in.truthy())) return a[0] ? *a[0] : Value(std::string());
    return in;
}

// Stable sort that reports the first comparison error.
Result<void, Error> sort_values(std::vector<std::pair<Value, Value>>& keyed, bool reverse) {
    // The comparator can only return a bool, so a failed comparison is parked here and returned
    // after the sort ends. The vector's order means nothing in that case, and callers must return
    // the error without using it.
    std::optional<Error> err;
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
        // After the first failure no more values are compared, which also keeps that first error
        // from being overwritten.
        if (err) return false;
        auto o = order_values(x.first, y.first);
        if (!o) {
            err = o.error();
            return false;
        }
        // Descending order flips the test instead of reversing the finished range, so items with
        // equal keys keep their input order in both directions.
        return reverse ? *o > 0 : *o < 0;
    });
    if (err) return Err{*err};
    return {};
}

Result<Value, Error> do_dictsort(State&, const Value& in, Args& args) {
    const Value* a[3];
    if (auto r = bind_args(args, {"case_sensitive", "by", "reverse"}, a, 0, "dictsort"); !r) return Err{r.error()};
    if (!in.is_map()) return bad_arg("dictsort needs a map, not " + std::string(in.type_name()));
    const bool cs = flag_arg(a[0], false);
    const std::string by = text_arg(a[1]).value_or("key");
    if (by != "key" && by != "value") return bad_arg("you can only sort by either 'key' or 'value'");
    std::vector<std::pair<Value, Value>> keyed;
    for (const auto& [k, v] : in.as_map().items)
        keyed.emplace_back(sort_key(by == "key" ? k : v, cs), Value::list({k, v}));
    if (auto r = sort_values(keyed, flag_arg(a[2], false)); !r) return Err{r.error()};
    std::vector<Value> out;
    for (auto& [k, v] : keyed) out.push_back(std::move(v));
    return Value::list(std::move(out));
}

Result<Value, Error> do_first_last(const Value& in, Args& args, bool first) {
    if (auto r = check_max_args(args, 0, first ? "first" : "last"); !r) return Err{r.error()};
    auto items = items_of(in);
    if (!items) return Err{items.error()};
    // An empty sequence is not an error: the result is an undefined value that carries the reason,
    // so a later default filter can still replace it.
    if (items->empty()) return Value::undefined_because(first ? "no first item, sequence was empty" : "no last item, sequence was empty");
    return first ? items->front() : items->back();
}

// Splits a comma-separated attribute list and trims plain spaces around each name: "a, b" gives
// "a" and "b". The result has at least one entry, and two adjacent commas produce an empty name
// between them.
std::vector<std::string> split_attributes(const std::string& spec) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = spec.find(',', start);
        std::string part = spec.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!part.empty() && part.front() == ' ') part.erase(part.begin());
        while (!part.empty() && part.back() == ' ') part.pop_back();
        out.push_back(std::move(part));
        // The last part is stored before this check, so text after the final comma, or a spec
        // without commas, is not lost.
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// Builds the key that sort, groupby, min, max and unique compare in place of the item. No
// attributes means the item itself, one gives that attribute's value, and several give a list in
// the order named. The fallback may be null; it replaces undefined attributes only.
Value key_for(const Value& item, const std::vector<std::string>& attrs, bool cs, const Value* fallback) {
    if (attrs.empty()) return sort_key(item, cs);
    if (attrs.size() == 1) {
        Value v = attribute_path(item, attrs[0]);
        if (v.is_undefined() && fallback) v = *fallback;
        return sort_key(v, cs);
    }
    std::vector<Value> parts;
    for (const auto& a : attrs) {
        Value v = attribute_path(item, a);
        if (v.is_undefined() && fallback) v = *fallback;
        parts.push_back(sort_key(v, cs));
    }
    return Value::list(std::move(parts));
}

Result<Value, Error> do_groupby(State&, const Value& in, Args& args) {
    const Value* a[3];
    if (auto r = bind_args(args, {"attribute", "default", "case_sensitive"}, a, 1, "groupby"); !r) return Err{r.error()};
    // The attribute text is kept as one path and not split at commas, unlike in sort, unique, min
    // and max.
    const std::vector<std::string> attrs{a[0]->to_display()};
    const bool cs = flag_arg(a[2], false);
    auto items = items_of(in);
    if (!items) return Err{items.error()};
    std::vector<std::pair<Value, Value>> keyed;
    // The item travels next to its key because the key may differ from the attribute's real value.
    for (auto& item : *items) keyed.emplace_back(key_for(item, attrs, cs, a[1]), item);
    if (auto r = sort_values(keyed, false); !r) return Err{r.error()};
    // Built once and shared by the tuples of all calls; the vector is const, so no group can
    // change the names for another.
    static const auto names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"grouper", "list"});
    std::vector<Value> out;
    std::size_t i = 0;
    // Sorting has put equal keys side by side, so each pass takes one run from i up to j. It
    // contains at least item i, which is what makes front() valid. As the sort is stable, group
    // members keep their input order.
    while (i < keyed.size()) {
        std::size_t j = i;
        std::vector<Value> group;
        while (j < keyed.size() && values_equal(keyed[j].first, keyed[i].first)) group.push_back(keyed[j++].second);
        // The label is read again from the group's first item, so it shows the original value and
        // not the key made for comparing. It must be read before group is moved into the list
        // below.
        Value grouper = attribute_path(group.front(), attrs[0]);
        // The key used the default for items without the attribute, so the label has to use it
        // too.
        if (grouper.is_undefined() && a[1]) grouper = *a[1];
        out.push_back(Value::named_tuple({grouper, Value::list(std::move(group))}, names));
        i = j;
    }
    return Value::list(std::move(out));
}

Result<Value, Error> do_items(State&, const Value& in, Args& args) {
    if (auto r = check_max_args(args, 0, "items"); !r) return Err{r.error()};
    // Undefined acts as an empty map, so a loop over it simply runs zero times.
    if (in.is_undefined()) return Value::list({});
    if (!in.is_map()) return bad_arg("can only get item pairs from a map, not " + std::string(in.type_name()));
    return map_items(in);
}

Result<Value, Error> do_join(State&, const Value& in, Args& args) {
    const Value* a[2];
    if (auto r = bind_args(args, {"d", "attribute"}, a, 0, "join"); !r) return Err{r.error()};
    const std::string sep = a[0] ? a[0]->to_display() : std::string();
    auto attr = text_arg(a[1]);
    auto items = items_of(in);
    if (!items) return Err{items.error()};
    std::string out;
    bool first = true;
    for (const auto& item : *items) {
        if (!first) out += sep;
        // A flag is used rather than testing whether out is empty, since a first item that
        // displays as nothing must still be followed by a separator.
        first = false;
        if (attr) attribute_path(item, *attr).append_display(out);
        else item.append_display(out);
        // Checked after each item, so a huge join stops early instead of building the entire text
        // first.
        if (out.size() > kMaxTextBytes) return too_large();
    }
    return Value(std::move(out));
}

Result<Value, Error> do_length(State&, const Value& in, Args& args) {
    if (auto r = check_max_args(args, 0, "length"); !r) return Err{r.error()};
    switch (in.kind()) {
        case Kind::Undefined: return Value(Int(0));
        // Strings count characters, not bytes: "é" is two bytes in UTF-8 but has length 1.
        case Kind::String: return Value(static_cast<Int>(util::utf8_length(in.as_string())));
        case Kind::List: return Value(static_cast<Int>(in.as_list().items.size()));
        // A map's length is its number of entries.
        case Kind::Map: return Value(static_cast<Int>(in.as_map().items.size()));
        default: return bad_arg("a '" + std::string(in.type_name()) + "' value has no length");
    }
}

Result<Value, Error> do_list(State&, const Value& in, Args& args) {
    if (auto r = check_max_args(args, 0, "list"); !r) return Err{r.error()};
    // A list needs no conversion and is returned directly.
    if (in.is_list()) return in;
    auto items = items_of(in);
    if (!items) return Err{items.error()};
    return Value::list(std::move(*items));
}

Result<Value, Error> do_minmax(const Value& in, Args& args, bool want_max) {
    const Value* a[2];
    if (auto r = bind_args(args, {"case_sensitive", "attribute"}, a, 0, want_max ? "max" : "min"); !r)
        return Err{r.error()};
    const bool cs = flag_arg(a[0], false);
    std::vector<std::string> attrs;
    if (auto at = text_arg(a[1])) attrs = split_attributes(*at);
    auto items = items_of(in);
    if (!items) return Err{items.error()};
    // This guard must come before the access to item 0 below. As with first and last, an empty
    // input gives undefined and not an error.
    if (items->empty()) return Value::undefined_because("no aggregated item, sequence was empty");
    std::size_t best = 0;
    Value best_key = key_for((*items)[0], attrs, cs, nullptr);
    for (std::size_t i = 1; i < items->size(); ++i) {
        Value k = key_for((*items)[i], attrs, cs, nullptr);
        auto o = order_values(k, best_key);
        if (!o) return Err{o.error()};
        // The strict comparison lets the earliest of several equal items win: keys 3, 5, 5 with
        // want_max return the item at index 1.
        if (want_max ? *o > 0 : *o < 0) {
            best = i;
            best_key = std::move(k);
        }
    }
    // The answer is the original item, not the key or attribute it was ranked by.
    return (*items)[best];
}

Result<Value, Error> do_reverse(State&, const Value& in, Args& args) {
    if (auto r = check_max_args(args, 0, "reverse"); !r) return Err{r.error()};
    if (in.is_string()) {
        // The text is reversed by whole characters; reversing its bytes would break up multi-byte
        // UTF-8 sequences.
        auto chars = split_chars(in.as_string());
        std::string out;
        out.reserve(in.as_string().size());
        for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
        return Value(std::move(out));
    }
    auto items = items_of(in);
    if (!items) return Err{items.error()};
    std::reverse(items->begin(), items->end());
    return Value::list(std::move(*items));
}

// Divides the input into a fixed number of lists, whereas batch fixes the length of each list.
// With fewer items than slices, the later slices are empty before any fill.
Result<Value, Error> do_slice(State&, const Value& in, Args& args) {
    const Value* a[2];
    if (auto r = bind_args(args, {"slices", "fill_with"}, a, 1, "slice"); !r) return Err{r.error()};
    auto n = int_arg(a[0], 1, "slices");
    if (!n) return Err{n.error()};
    if (*n <= 0) return bad_arg("the number of slices must be positive");
    if (*n > static_cast<Int>(kMaxSequenceItems)) return bad_arg("too many slices");
    auto items = items_of(in);
    if (!items) return Err{items.error()};
    const std::size_t slices = static_cast<std::size_t>(*n);
    const std::size_t length = items->size();
    const std::size_t per = length / slices;
    // The first extra slices take one item more than the others. Ten items in three slices give
    // per = 3 and extra = 1, so the sizes are 4, 3 and 3.
    const std::size_t extra = length % slices;
    std::size_t offset = 0;
    std::vector<Value> out;
    for (std::size_t k = 0; k < slices; ++k) {
        // start must be computed before offset grows and end after it, so that a longer slice
        // includes its additional item. For ten items in three slices the ranges are 0-4, 4-7 and
        // 7-10, end exclusive.
        const std::size_t start = offset + k * per;
        if (k < extra) ++offset;
        const std::size_t end = offset + (k + 1) * per;
        std::vector<Value> part(items->begin() + static_cast<std::ptrdiff_t>(start),
                                items->begin() + static_cast<std::ptrdiff_t>(end));
        // The fill goes to each slice that received no additional item. When the length divides
        // evenly extra is 0, so every slice gets one: nine items in three slices become three
        // lists of four.
        if (a[1] && !a[1]->is_none() && k >= extra) part.push_back(*a[1]);
        out.push_back(Value::list(std::move(part)));
    }
    return Value::list(std::move(out));
}

Result<Value, Error> do_sort(State&, const Value& in, Args& args) {
    const Value* a[3];
    if (auto r = bind_args(args, {"reverse", "case_sensitive", "attribute"}, a, 0, "sort"); !r) return Err{r.error()};
    std::vector<std::string> attrs;
    if (auto at = text_arg(a[2])) attrs = split_attributes(*at);
    const bool cs = flag_arg(a[1], false);
    auto items = items_of(in);
    if (!items) return Err{items.error()};
    std::vector<std::pair<Value, Value>> keyed;
    keyed.reserve(items->size());
    for (auto& item : *items) keyed.emplace_back(key_for(item, attrs, cs, nullptr), item);
    // Keys are all built before sorting, so each item's attributes are looked up once and not on
    // every comparison.
    if (auto r = sort_values(keyed, flag_arg(a[0], false)); !r) return Err{r.error()};
    std::vector<Value> out;
    out.reserve(keyed.size());
    // The keys are dropped here and the original items returned.
    for (auto& [k, v] : keyed) out.push_back(std::move(v));
    return Value::list(std::move(out));
}

Result<Value, Error> do_sum(State&, const Value& in, Args& args) {
    const Value* a[2];
    if (auto r = bind_args(args, {"attribute", "start"}, a, 0, "sum"); !r) return Err{r.error()};
    auto attr = text_arg(a[0]);
    // The start value is the first operand, so it is also the result for an empty input.
    Value total = a[1] ? *a[1] : Value(Int(0));
    auto items = items_of(in);
    if (!items) return Err{items.error()};
    for (const auto& item : *items) {
        // Adding goes through the general operator, so it follows the same type rules as + there,
        // and the first pair that cannot be added ends the sum with that error.
        auto r = binary_op(Op::Add, total, attr ? attribute_path(item, *attr) : item);
        if (!r) return r;
        total = std::move(*r);
    }
    return total;
}

// Keeps the first item for each distinct key, in input order.
Result<Value, Error> do_unique(State&, const Value& in, Args& args) {
    const Value* a[2];
    if (auto r = bind_args(args, {"case_sensitive", "attribute"}, a, 0, "unique"); !r) return Err{r.error()};
    const bool cs = flag_arg(a[0], false);
    std::vector<std::string> attrs;
    if (auto at = text_arg(a[1])) attrs = split_attributes(*at);
    auto items = items_of(in);
    if (!items) return Err{items.error()};
    // Scalars are found by a canonical text; other keys by comparison.
    auto canonical = [](const Value& k) -> std::optional<std::string> {
        // The leading letter separates the types, so the string "1" becomes "s1" and cannot
        // collide with the number 1, which is "n1".
        if (k.is_string()) return "s" + k.as_string();
        // Bools share the number form, so true and 1 count as duplicates.
        if (k.is_int() || k.is_bool()) return fmt::format("n{}", Value(k.is_bool() ? Int(k.as_bool()) : k.as_int()).to_display());
        if (k.is_float()) {
            // A float for which as_index yields an integer takes the same form as that integer, so
            // the two are found equal; other floats get their own prefix.
            auto i = as_index(k);
            return i ? "n" + Value(*i).to_display() : "f" + k.to_display();
        }
        if (k.is_none()) return std::string("z");
        // Other kinds, such as lists and maps, have no canonical text and make the caller fall
        // back to comparing.
        return std::nullopt;
    };
    std::unordered_set<std::string> seen_text;
    std::vector<Value> seen, out;
    for (auto& item : *items) {
        Value k = key_for(item, attrs, cs, nullptr);
        if (auto c = canonical(k)) {
            // insert reports false in second when the text was already present, which makes lookup
            // and recording one step.
            if (!seen_text.insert(std::move(*c)).second) continue;
        } else {
            bool dup = false;
            // A linear scan over the earlier keys of this kind, so many distinct list or map keys
            // cost quadratic time. Scalars never enter it.
            for (const auto& s : seen)
                if (values_equal(s, k)) {
                    dup = true;
                    break;
                }
            if (dup) continue;
            seen.push_back(std::move(k));
        }
        out.push_back(item);
    }
    return Value::list(std::move(out));
}

}  // namespace

// Two filters have a second name: d runs default and count runs length. Their argument errors
// therefore mention the long name.
void register_sequence_filters(Registry& r) {
    filter(r, "attr", do_attr);
    filter(r, "batch", do_batch);
    filter(r, "default", do_default);
    filter(r, "d", do_default);
    filter(r, "dictsort", do_dictsort);
    filter(r, "first", [](State&, const Value& in, Args& args) { return do_first_last(in, args, true); });
    filter(r, "last", [](State&, const Value& in, Args& args) { return do_first_last(in, args, false); });
    filter(r, "groupby", do_groupby);
    filter(r, "items", do_items);
    filter(r, "join", do_join);
    filter(r, "length", do_length);
    filter(r, "count", do_length);
    filter(r, "list", do_list);
    filter(r, "max", [](State&, const Value& in, Args& args) { return do_minmax(in, args, true); });
    filter(r, "min", [](State&, const Value& in, Args& args) { return do_minmax(in, args, false); });
    filter(r, "reverse", do_reverse);
    filter(r, "slice", do_slice);
    filter(r, "sort", do_sort);
    filter(r, "sum", do_sum);
    filter(r, "unique", do_unique);
}

}  // namespace corvane::jinja::detail
