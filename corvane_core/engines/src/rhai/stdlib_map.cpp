// Standard library: object maps.
#include "interp.hpp"
#include "native_helpers.hpp"

namespace corvane::rhai {

using K = ArgKind;
using Args = std::span<Value*>;

namespace {

// Keeps the entries for which the predicate answers `keep`; returns the others.
Value partition(NativeContext& c, Args a, bool keep) {
    // Iterates over a copy, so the loop does not depend on the script's map staying unchanged
    // while the predicate runs.
    Value::Map m = arg_map(a, 0), kept, other;
    for (auto& [k, v] : m) {
        Value r = c.state()->call_fn_ptr(*a[1], {Value(k), v}, c.position());
        (truthy(r, c.position()) == keep ? kept : other).emplace(k, v);
    }
    // Written back only after the last predicate call, so an exception thrown midway leaves the
    // argument as it was. With {a:1, b:2, c:3}, the predicate v > 1 and keep true, the map becomes
    // {b:2, c:3} and {a:1} is returned.
    arg_map(a, 0) = std::move(kept);
    return Value(std::move(other));
}

}  // namespace

// Lookups answer a missing key with an empty Value instead of raising. The functions that take a
// predicate call back into the script with the key and the value of each entry, and read the
// answer through truthy.
void register_map(NativeTable& t) {
    std_fn(t, "len", {K::Map}, [](NativeContext&, Args a) { return Value(static_cast<std::int64_t>(arg_map(a, 0).size())); });
    std_fn(t, "is_empty", {K::Map}, [](NativeContext&, Args a) { return Value(arg_map(a, 0).empty()); });
    std_fn(t, "contains", {K::Map, K::String}, [](NativeContext&, Args a) { return Value(arg_map(a, 0).count(arg_str(a, 1)) > 0); });
    std_fn(t, "get", {K::Map, K::String}, [](NativeContext&, Args a) {
        const auto& m = arg_map(a, 0);
        auto it = m.find(arg_str(a, 1));
        // A missing key and a key that holds an empty Value look the same to the caller; contains
        // tells them apart.
        return it == m.end() ? Value() : it->second;
    });
    std_fn(t, "set", {K::Map, K::String, K::Any}, [](NativeContext&, Args a) {
        arg_map(a, 0).insert_or_assign(arg_str(a, 1), *a[2]);
        return Value();
    }, true);
    std_fn(t, "remove", {K::Map, K::String}, [](NativeContext&, Args a) {
        auto& m = arg_map(a, 0);
        auto it = m.find(arg_str(a, 1));
        if (it == m.end()) return Value();
        // Moved out before erase, which destroys the entry and invalidates the iterator.
        Value v = std::move(it->second);
        m.erase(it);
        return v;
    }, true);
    std_fn(t, "clear", {K::Map}, [](NativeContext&, Args a) {
        arg_map(a, 0).clear();
        return Value();
    }, true);
    std_fn(t, "keys", {K::Map}, [](NativeContext&, Args a) {
        Value::Array out;
        // keys and values walk the map in the same order, so their results match index by index as
        // long as the map is not changed in between.
        for (const auto& [k, v] : arg_map(a, 0)) out.emplace_back(k);
        return Value(std::move(out));
    });
    std_fn(t, "values", {K::Map}, [](NativeContext&, Args a) {
        Value::Array out;
        for (const auto& [k, v] : arg_map(a, 0)) out.push_back(v);
        return Value(std::move(out));
    });
    std_fn(t, "mixin", {K::Map, K::Map}, [](NativeContext&, Args a) {
        // The copy lets the values be moved out without touching the second argument, and keeps
        // the loop valid when a map is mixed into itself. Entries of the second map win: {a:1}
        // with {a:2, b:3} becomes {a:2, b:3}.
        Value::Map other = arg_map(a, 1);
        for (auto& [k, v] : other) arg_map(a, 0).insert_or_assign(k, std::move(v));
        return Value();
    }, true);
    std_fn(t, "fill_with", {K::Map, K::Map}, [](NativeContext&, Args a) {
        Value::Map other = arg_map(a, 1);
        // emplace does nothing for a key that is already there, so existing entries win, the
        // reverse of mixin: {a:1} with {a:2, b:3} becomes {a:1, b:3}.
        for (auto& [k, v] : other) arg_map(a, 0).emplace(k, std::move(v));
        return Value();
    }, true);
    std_fn(t, "filter", {K::Map, K::Fn}, [](NativeContext& c, Args a) {
        // Builds a new map and leaves the argument alone, while retain and drain rewrite it.
        Value::Map m = arg_map(a, 0), out;
        for (auto& [k, v] : m)
            if (truthy(c.state()->call_fn_ptr(*a[1], {Value(k), v}, c.position()), c.position())) out.emplace(k, v);
        return Value(std::move(out));
    });
    std_fn(t, "retain", {K::Map, K::Fn}, [](NativeContext& c, Args a) { return partition(c, a, true); }, true);
    std_fn(t, "drain", {K::Map, K::Fn}, [](NativeContext& c, Args a) {
        // Opposite of retain: matching entries leave the map and are returned. With {a:1, b:2,
        // c:3} and v > 1, the map keeps {a:1} and the result is {b:2, c:3}.
        Value::Map m = arg_map(a, 0), kept, removed;
        for (auto& [k, v] : m) {
            Value r = c.state()->call_fn_ptr(*a[1], {Value(k), v}, c.position());
            (truthy(r, c.position()) ? removed : kept).emplace(k, v);
        }
        arg_map(a, 0) = std::move(kept);
        return Value(std::move(removed));
    }, true);
}

void register_misc(NativeTable& t) {
    std_fn(t, "to_array", {K::Range}, [](NativeContext& c, Args a) {
        const auto* r = a[0]->as<script::Range>();
        Value::Array out;
        std::int64_t end = r->end;
        // The inclusive flag is tested on each pass, so bounds 1 and 3 give 1, 2, 3 when inclusive
        // and 1, 2 otherwise. A start above the end gives an empty array.
        for (std::int64_t i = r->start; r->inclusive ? i <= end : i < end; ++i) {
            out.emplace_back(i);
            c.state()->check_slots(out.size(), kSlotBytes, ArgKind::Array, c.position());
            // An inclusive range may end at INT64_MAX, where i <= end can never turn false and ++i
            // would overflow.
            if (i == INT64_MAX) break;
        }
        return Value(std::move(out));
    });
}

}  // namespace corvane::rhai
