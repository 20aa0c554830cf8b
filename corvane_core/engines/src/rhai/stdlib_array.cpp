// Standard library: arrays.
#include <algorithm>

#include "interp.hpp"
#include "native_helpers.hpp"

namespace corvane::rhai {

using K = ArgKind;
using Args = std::span<Value*>;
using script::Range;

namespace {

// Signed on purpose: script indexes are 64-bit and may be negative, so comparisons such as `i <
// alen(arr)` and sums such as `i + alen(arr)` must not turn into unsigned arithmetic.
std::int64_t alen(const Value::Array& a) { return static_cast<std::int64_t>(a.size()); }

// [begin, end) of a range over an array of `len` elements, clamped.
std::pair<std::size_t, std::size_t> range_bounds(const Range& r, std::int64_t len) {
    // A negative start becomes 0 here; it does not count from the end as the single indexes of
    // `get` or `remove` do.
    std::int64_t b = std::clamp<std::int64_t>(r.start, 0, len);
    // Testing `r.end >= len` before adding 1 keeps an inclusive end at the largest 64-bit value
    // from overflowing. For 1..=3 over 5 elements this gives e = 4.
    std::int64_t e = r.inclusive ? (r.end >= len ? len : r.end + 1) : r.end;
    // The lower bound is b, not 0, so a backwards range comes out empty instead of inverted: 4..2
    // over 5 elements gives [4, 4). Callers add both numbers to `begin()` and rely on 0 <= b <= e
    // <= len.
    e = std::clamp<std::int64_t>(e, b, len);
    return {static_cast<std::size_t>(b), static_cast<std::size_t>(e)};
}

// Hands a callback the element along with its index. Functions that pass two values, such as
// `reduce`, `zip` and the comparator form of `sort`, go through `call_fn_ptr` instead.
Value call1(NativeContext& c, const Value& fn, const Value& item, std::int64_t i) {
    return c.state()->callback(fn, item, i, c.position());
}

// An array a native fills with what callbacks give, held to the value-size
// limit as it grows (each result alone may be as large as the limit).
class GrowingArray {
public:
    explicit GrowingArray(NativeContext& c) : c_(c) {}
    void add(const Value& v) {
        const std::size_t max = c_.state()->max_value;
        // A limit of 0 means no limit, so nothing is measured.
        if (max == 0) return;
        // Adds up over the whole life of the object, so each result must be added once, right
        // after it is pushed. A total equal to the limit still passes.
        bytes_ += kSlotBytes + value_bytes(v, max);
        if (bytes_ > max) raise_too_large(ArgKind::Array, c_.position());
    }

private:
    NativeContext& c_;
    std::size_t bytes_ = 0;
};

// Bottom-up merge sort: stays in bounds whatever the comparator answers.
template <class Less>
void merge_sort(Value::Array& a, Less less) {
    // Each pass merges sorted runs of `width` elements into `tmp` and swaps, so `a` holds the
    // result after every pass. With 5 elements the widths are 1, 2 and 4, and the last pass merges
    // a run of 4 with a run of 1. Empty and one-element arrays skip the loop, so the comparator is
    // not called for them.
    std::size_t n = a.size();
    Value::Array tmp(n);
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            // Both ends are cut to n, so a last run that is short or has no partner is just copied
            // over.
            std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            // The right element is taken when it is strictly less than the left one; on a tie the
            // left goes first, which keeps the sort stable.
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) tmp[k++] = less(a[j], a[i]) ? a[j++] : a[i++];
            while (i < mid) tmp[k++] = a[i++];
            while (j < hi) tmp[k++] = a[j++];
        }
        a.swap(tmp);
    }
}

// Ordering for the sorts without a comparator. Integers and floats may be mixed; other differing
// types raise an error. It expects `check_sortable` to have passed, since it dereferences the
// result of `<` as a bool without a test.
bool natural_less(const Value& x0, const Value& y0, Position pos) {
    const Value& x = flatten_shared(x0);
    const Value& y = flatten_shared(y0);
    if (x.get().index() != y.get().index()) {
        bool num = (x.is<std::int64_t>() || x.is<double>()) && (y.is<std::int64_t>() || y.is<double>());
        if (!num) raise_runtime("Cannot sort an array of mixed types: " + type_name(x) + " and " + type_name(y), pos);
    }
    Value r = binary_op(Op::Lt, x, y, pos);
    return *r.as<bool>();
}

// Runs before the sort because the comparator may not see every case: an array with one unsortable
// element is rejected here, though merging it would compare nothing. Mixed sortable types pass and
// are caught later by `natural_less`.
void check_sortable(const Value::Array& a, Position pos) {
    for (const auto& e : a) {
        const Value& v = flatten_shared(e);
        if (!(v.is<std::int64_t>() || v.is<double>() || v.is<std::string>() || v.is<char32_t>() || v.is<bool>()))
            raise_runtime("Cannot sort an array containing " + type_name(v), pos);
    }
}

}  // namespace

// Adds each function under its script name and argument kinds, so one name can have several forms.
// The final `true` goes with the functions that write to their first argument; the others leave it
// out. Functions that take a callback work on their own copy of the array, so the length and
// indexes of the loop hold whatever the callback does to the script's array. Those that also
// change the array store the result after the last call.
void register_array(NativeTable& t) {
    std_fn(t, "len", {K::Array}, [](NativeContext&, Args a) { return Value(alen(arg_array(a, 0))); });
    std_fn(t, "is_empty", {K::Array}, [](NativeContext&, Args a) { return Value(arg_array(a, 0).empty()); });
    std_fn(t, "contains", {K::Array, K::Any}, [](NativeContext&, Args a) {
        for (const auto& e : arg_array(a, 0))
            if (values_equal(e, *a[1])) return Value(true);
        return Value(false);
    });
    std_fn(t, "index_of", {K::Array, K::Any}, [](NativeContext&, Args a) {
        const auto& arr = arg_array(a, 0);
        for (std::size_t i = 0; i < arr.size(); ++i)
            if (values_equal(arr[i], *a[1])) return Value(static_cast<std::int64_t>(i));
        return Value(std::int64_t{-1});
    });
    // The search begins at `start_pos` of the third argument, but the result is still an index
    // into the whole array, not an offset from the start.
    std_fn(t, "index_of", {K::Array, K::Any, K::Int}, [](NativeContext&, Args a) {
        const auto& arr = arg_array(a, 0);
        for (std::size_t i = start_pos(arg_int(a, 2), alen(arr)); i < arr.size(); ++i)
            if (values_equal(arr[i], *a[1])) return Value(static_cast<std::int64_t>(i));
        return Value(std::int64_t{-1});
    });
    // Here the function is a test run on each element until one result is truthy, not a value to
    // compare with.
    std_fn(t, "index_of", {K::Array, K::Fn}, [](NativeContext& c, Args a) {
        Value::Array arr = arg_array(a, 0);
        for (std::size_t i = 0; i < arr.size(); ++i)
            if (truthy(call1(c, *a[1], arr[i], static_cast<std::int64_t>(i)), c.position()))
                return Value(static_cast<std::int64_t>(i));
        return Value(std::int64_t{-1});
    });
    // Gives the element itself, so a match that is an empty value looks the same as no match;
    // `index_of` tells them apart.
    std_fn(t, "find", {K::Array, K::Fn}, [](NativeContext& c, Args a) {
        Value::Array arr = arg_array(a, 0);
        for (std::size_t i = 0; i < arr.size(); ++i)
            if (truthy(call1(c, *a[1], arr[i], static_cast<std::int64_t>(i)), c.position())) return arr[i];
        return Value();
    });
    std_fn(t, "find_map", {K::Array, K::Fn}, [](NativeContext& c, Args a) {
        Value::Array arr = arg_array(a, 0);
        for (std::size_t i = 0; i < arr.size(); ++i) {
            // The callback's result is what gets returned, not the element. It is flattened for
            // the test so that a shared unit also counts as "nothing found", and the search goes
            // on.
            Value r = call1(c, *a[1], arr[i], static_cast<std::int64_t>(i));
            if (!flatten_shared(r).is<script::Unit>()) return r;
        }
        return Value();
    });
    std_fn(t, "some", {K::Array, K::Fn}, [](NativeContext& c, Args a) {
        Value::Array arr = arg_array(a, 0);
        for (std::size_t i = 0; i < arr.size(); ++i)
            if (truthy(call1(c, *a[1], arr[i], static_cast<std::int64_t>(i)), c.position())) return Value(true);
        return Value(false);
    });
    // Stops at the first failing element. An empty array gives true here and false in `some`.
    std_fn(t, "all", {K::Array, K::Fn}, [](NativeContext& c, Args a) {
        Value::Array arr = arg_array(a, 0);
        for (std::size_t i = 0; i < arr.size(); ++i)
            if (!truthy(call1(c, *a[1], arr[i], static_cast<std::int64_t>(i)), c.position())) return Value(false);
        return Value(true);
    });
    std_fn(t, "get", {K::Array, K::Int}, [](NativeContext&, Args a) {
        const auto& arr = arg_array(a, 0);
        auto i = arg_int(a, 1);
        // Negative indexes count from the end: with 4 elements, -1 becomes 3, while -5 becomes -1
        // and falls through to the empty result.
        if (i < 0) i += alen(arr);
        if (i < 0 || i >= alen(arr)) return Value();
        return arr[static_cast<std::size_t>(i)];
    });
    std_fn(t, "set", {K::Array, K::Int, K::Any}, [](NativeContext&, Args a) {
        auto& arr = arg_array(a, 0);
        auto i = arg_int(a, 1);
        if (i < 0) i += alen(arr);
        // An index outside the array changes nothing and raises no error.
        if (i >= 0 && i < alen(arr)) arr[static_cast<std::size_t>(i)] = *a[2];
        return Value();
    }, true);
    std_fn(t, "push", {K::Array, K::Any}, [](NativeContext&, Args a) {
        arg_array(a, 0).push_back(*a[1]);
        return Value();
    }, true);
    std_fn(t, "append", {K::Array, K::Array}, [](NativeContext&, Args a) {
        // Copied before the insert because both arguments may be the same array, and inserting a
        // vector's own range into itself is not allowed.
        Value::Array other = arg_array(a, 1);
        auto& arr = arg_array(a, 0);
        arr.insert(arr.end(), other.begin(), other.end());
        return Value();
    }, true);
    std_fn(t, "insert", {K::Array, K::Int, K::Any}, [](NativeContext&, Args a) {
        auto& arr = arg_array(a, 0);
        auto i = arg_int(a, 1);
        // Unlike `set`, an index out of range is pulled to the nearest end: with 3 elements, -10
        // inserts at the front and 7 appends. -1 becomes 2, which puts the value before the last
        // element.
        if (i < 0) i = std::max<std::int64_t>(0, i + alen(arr));
        if (i >= alen(arr)) arr.push_back(*a[2]);
        else arr.insert(arr.begin() + i, *a[2]);
        return Value();
    }, true);
    std_fn(t, "pop", {K::Array}, [](NativeContext&, Args a) {
        auto& arr = arg_array(a, 0);
        if (arr.empty()) return Value();
        Value v = std::move(arr.back());
        arr.pop_back();
        return v;
    }, true);
    std_fn(t, "shift", {K::Array}, [](NativeContext&, Args a) {
        auto& arr = arg_array(a, 0);
        if (arr.empty()) return Value();
        Value v = std::move(arr.front());
        // Every remaining element moves down one place, so the cost grows with the length, unlike
        // `pop`.
        arr.erase(arr.begin());
        return v;
    }, true);
    std_fn(t, "remove", {K::Array, K::Int}, [](NativeContext&, Args a) {
        auto& arr = arg_array(a, 0);
        auto i = arg_int(a, 1);
        if (i < 0) i += alen(arr);
        if (i < 0 || i >= alen(arr)) return Value();
        Value v = std::move(arr[static_cast<std::size_t>(i)]);
        arr.erase(arr.begin() + i);
        return v;
    }, true);
    std_fn(t, "truncate", {K::Array, K::Int}, [](NativeContext&, Args a) {
        auto& arr = arg_array(a, 0);
        // A negative length counts as 0 and empties the array. A length beyond the current one
        // does nothing, as this function does not grow arrays.
        auto n = std::max<std::int64_t>(0, arg_int(a, 1));
        if (n < alen(arr)) arr.resize(static_cast<std::size_t>(n));
        return Value();
    }, true);
    // Keeps the last n elements, the counterpart of `truncate`: n = 2 turns [1, 2, 3, 4] into [3,
    // 4]. The early return for n >= length also keeps `arr.end() - n` inside the array.
    std_fn(t, "chop", {K::Array, K::Int}, [](NativeContext&, Args a) {
        auto& arr = arg_array(a, 0);
        auto n = std::max<std::int64_t>(0, arg_int(a, 1));
        if (n >= alen(arr)) return Value();
        arr.erase(arr.begin(), arr.end() - n);
        return Value();
    }, true);
    std_fn(t, "clear", {K::Array}, [](NativeContext&, Args a) {
        arg_array(a, 0).clear();
        return Value();
    }, true);
    std_fn(t, "reverse", {K::Array}, [](NativeContext&, Args a) {
        std::reverse(arg_array(a, 0).begin(), arg_array(a, 0).end());
        return Value();
    }, true);
    std_fn(t, "pad", {K::Array, K::Int, K::Any}, [](NativeContext& c, Args a) {
        auto& arr = arg_array(a, 0);
        auto n = arg_int(a, 1);
        Value fill = *a[2];
        if (n > alen(arr)) {
            // The added slots are checked together before the first push, so a huge length is
            // weighed before memory is spent on it. The cost per slot includes the fill value when
            // a value limit is set.
            const auto* st = c.state();
            const std::size_t each = kSlotBytes + (st->max_value ? value_bytes(fill, st->max_value) : 0);
            st->check_slots(static_cast<std::size_t>(n - alen(arr)), each, ArgKind::Array, c.position());
        }
        while (alen(arr) < n) arr.push_back(fill);
        return Value();
    }, true);
    std_fn(t, "retain", {K::Array, K::Fn}, [](NativeContext& c, Args a) {
        Value::Array arr = arg_array(a, 0), keep, removed;
        for (std::size_t i = 0; i < arr.size(); ++i)
            (truthy(call1(c, *a[1], arr[i], static_cast<std::int64_t>(i)), c.position()) ? keep : removed).push_back(arr[i]);
        // Stored after all callbacks have run, so an error in one leaves the array as it was. The
        // rejected elements are the return value.
        arg_array(a, 0) = std::move(keep);
        return Value(std::move(removed));
    }, true);
    std_fn(t, "retain", {K::Array, K::Range}, [](NativeContext&, Args a) {
        auto& arr = arg_array(a, 0);
        auto [b, e] = range_bounds(*a[1]->as<Range>(), alen(arr));
        // The elements outside the range are collected from both sides before `arr` is replaced:
        // 1..3 on [1, 2, 3, 4, 5] keeps [2, 3] and returns [1, 4, 5].
        Value::Array removed(arr.begin(), arr.begin() + b);
        removed.insert(removed.end(), arr.begin() + e, arr.end());
        arr = Value::Array(arr.begin() + b, arr.begin() + e);
        return Value(std::move(removed));
    }, true);
    // Mirror image of `retain`: elements that pass the test leave the array and are returned.
    std_fn(t, "drain", {K::Array, K::Fn}, [](NativeContext& c, Args a) {
        Value::Array arr = arg_array(a, 0), keep, removed;
        for (std::size_t i = 0; i < arr.size(); ++i)
            (truthy(call1(c, *a[1], arr[i], static_cast<std::int64_t>(i)), c.position()) ? removed : keep).push_back(arr[i]);
        arg_array(a, 0) = std::move(keep);
        return Value(std::move(removed));
    }, true);
    std_fn(t, "drain", {K::Array, K::Range}, [](NativeContext&, Args a) {
        auto& arr = arg_array(a, 0);
        auto [b, e] = range_bounds(*a[1]->as<Range>(), alen(arr));
        Value::Array removed(arr.begin() + b, arr.begin() + e);
        arr.erase(arr.begin() + b, arr.begin() + e);
        return Value(std::move(removed));
    }, true);
    std_fn(t, "splice", {K::Array, K::Int, K::Int, K::Array}, [](NativeContext&, Args a) {
        auto& arr = arg_array(a, 0);
        // A copy, since the replacement may be the array that is about to be erased from.
        Value::Array repl = arg_array(a, 3);
        auto b = start_pos(arg_int(a, 1), alen(arr));
        // Limits the count to what is left after b: with 5 elements, b = 3 and a count of 10, n is
        // 2. A negative count becomes 0, which makes this a plain insertion.
        auto n = std::clamp<std::int64_t>(arg_int(a, 2), 0, alen(arr) - static_cast<std::int64_t>(b));
        arr.erase(arr.begin() + b, arr.begin() + b + n);
        arr.insert(arr.begin() + b, repl.begin(), repl.end());
        return Value();
    }, true);
    std_fn(t, "sort", {K::Array}, [](NativeContext& c, Args a) {
        auto& arr = arg_array(a, 0);
        check_sortable(arr, c.position());
        // Sorting a copy means that an error for mixed types halfway through leaves the script's
        // array in its old order.
        Value::Array copy = arr;
        merge_sort(copy, [&](const Value& x, const Value& y) { return natural_less(x, y, c.position()); });
        arr = std::move(copy);
        return Value();
    }, true);
    std_fn(t, "sort_desc", {K::Array}, [](NativeContext& c, Args a) {
        auto& arr = arg_array(a, 0);
        check_sortable(arr, c.position());
        Value::Array copy = arr;
        // Swapping the operands, rather than reversing an ascending result, keeps equal elements
        // in their original order.
        merge_sort(copy, [&](const Value& x, const Value& y) { return natural_less(y, x, c.position()); });
        arr = std::move(copy);
        return Value();
    }, true);
    std_fn(t, "sort", {K::Array, K::Fn}, [](NativeContext& c, Args a) {
        Value::Array copy = arg_array(a, 0);
        Value fn = *a[1];
        merge_sort(copy, [&](const Value& x, const Value& y) {
            // The script comparator answers with an integer: negative puts x before y, while zero
            // and positive both mean "not before". Any other type, a bool included, raises a type
            // error.
            Value r = c.state()->call_fn_ptr(fn, {x, y}, c.position());
            const Value& f = flatten_shared(r);
            if (auto* i = f.as<std::int64_t>()) return *i < 0;
            raise_type("i64", f, c.position());
        });
        arg_array(a, 0) = std::move(copy);
        return Value();
    }, true);
    std_fn(t, "dedup", {K::Array}, [](NativeContext&, Args a) {
        auto& arr = arg_array(a, 0);
        Value::Array out;
        // Compares with the last kept element, so just neighbouring repeats go: [1, 1, 2, 1]
        // becomes [1, 2, 1]. `e` may already be moved from after its turn, which is why the check
        // looks at `out` and not at `arr`.
        for (auto& e : arr)
            if (out.empty() || !values_equal(out.back(), e)) out.push_back(std::move(e));
        arr = std::move(out);
        return Value();
    }, true);
    std_fn(t, "extract", {K::Array, K::Int}, [](NativeContext&, Args a) {
        const auto& arr = arg_array(a, 0);
        return Value(Value::Array(arr.begin() + start_pos(arg_int(a, 1), alen(arr)), arr.end()));
    });
    std_fn(t, "extract", {K::Array, K::Int, K::Int}, [](NativeContext&, Args a) {
        const auto& arr = arg_array(a, 0);
        auto b = start_pos(arg_int(a, 1), alen(arr));
        // Same limit as in `splice`, so asking for more elements than remain gives the tail.
        auto n = std::clamp<std::int64_t>(arg_int(a, 2), 0, alen(arr) - static_cast<std::int64_t>(b));
        return Value(Value::Array(arr.begin() + b, arr.begin() + b + n));
    });
    std_fn(t, "extract", {K::Array, K::Range}, [](NativeContext&, Args a) {
        const auto& arr = arg_array(a, 0);
        auto [b, e] = range_bounds(*a[1]->as<Range>(), alen(arr));
        return Value(Value::Array(arr.begin() + b, arr.begin() + e));
    });
    std_fn(t, "split", {K::Array, K::Int}, [](NativeContext&, Args a) {
        auto& arr = arg_array(a, 0);
        auto b = start_pos(arg_int(a, 1), alen(arr));
        // The tail is copied out before it is erased; the array keeps the elements before b.
        Value::Array rest(arr.begin() + b, arr.end());
        arr.erase(arr.begin() + b, arr.end());
        return Value(std::move(rest));
    }, true);
    std_fn(t, "filter", {K::Array, K::Fn}, [](NativeContext& c, Args a) {
        Value::Array arr = arg_array(a, 0), out;
        for (std::size_t i = 0; i < arr.size(); ++i)
            if (truthy(call1(c, *a[1], arr[i], static_cast<std::int64_t>(i)), c.position())) out.push_back(arr[i]);
        return Value(std::move(out));
    });
    std_fn(t, "map", {K::Array, K::Fn}, [](NativeContext& c, Args a) {
        Value::Array arr = arg_array(a, 0), out;
        out.reserve(arr.size());
        // Results can be far larger than the elements they came from, so the total is checked
        // after each call and the loop stops at the first one over the limit. `filter` keeps no
        // such count, as it copies existing elements.
        GrowingArray size(c);
        for (std::size_t i = 0; i < arr.size(); ++i) {
            out.push_back(call1(c, *a[1], arr[i], static_cast<std::int64_t>(i)));
            size.add(out.back());
        }
        return Value(std::move(out));
    });
    std_fn(t, "for_each", {K::Array, K::Fn}, [](NativeContext& c, Args a) {
        Value::Array arr = arg_array(a, 0);
        for (std::size_t i = 0; i < arr.size(); ++i) call1(c, *a[1], arr[i], static_cast<std::int64_t>(i));
        return Value();
    });
    // Shared by the four forms below, which capture it by value because this local is gone once
    // registration ends. Each call gets the accumulator and one element, without an index: summing
    // [1, 2, 3] from 10 gives 11, 13, 16. An empty array returns the starting value untouched.
    auto reduce = [](NativeContext& c, const Value::Array& arr, const Value& fn, Value acc, bool rev) {
        for (std::size_t k = 0; k < arr.size(); ++k) {
            std::size_t i = rev ? arr.size() - 1 - k : k;
            acc = c.state()->call_fn_ptr(fn, {acc, arr[i]}, c.position());
        }
        return acc;
    };
    // Without a starting value the first call receives an empty value as accumulator, not the
    // first element.
    std_fn(t, "reduce", {K::Array, K::Fn}, [reduce](NativeContext& c, Args a) {
        return reduce(c, Value::Array(arg_array(a, 0)), *a[1], Value(), false);
    });
    std_fn(t, "reduce", {K::Array, K::Fn, K::Any}, [reduce](NativeContext& c, Args a) {
        return reduce(c, Value::Array(arg_array(a, 0)), *a[1], *a[2], false);
    });
    std_fn(t, "reduce_rev", {K::Array, K::Fn}, [reduce](NativeContext& c, Args a) {
        return reduce(c, Value::Array(arg_array(a, 0)), *a[1], Value(), true);
    });
    std_fn(t, "reduce_rev", {K::Array, K::Fn, K::Any}, [reduce](NativeContext& c, Args a) {
        return reduce(c, Value::Array(arg_array(a, 0)), *a[1], *a[2], true);
    });
    // Stops at the end of the shorter array, so 3 and 2 elements give 2 results.
    std_fn(t, "zip", {K::Array, K::Array, K::Fn}, [](NativeContext& c, Args a) {
        Value::Array x = arg_array(a, 0), y = arg_array(a, 1), out;
        GrowingArray size(c);
        for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
            out.push_back(c.state()->call_fn_ptr(*a[2], {x[i], y[i]}, c.position()));
            size.add(out.back());
        }
        return Value(std::move(out));
    });
}

}  // namespace corvane::rhai
