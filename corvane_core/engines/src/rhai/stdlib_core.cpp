// Standard library: conversions to text, function pointers, time, blobs, ranges, JSON.
#include <chrono>
#include <cmath>

#include "corvane/util/json.hpp"
#include "interp.hpp"

namespace corvane::rhai {

using K = ArgKind;
using script::FnPtr;
using script::Range;
using script::Timestamp;

// Each entry gives a script-visible name and the argument kinds it accepts, and the lambda then
// reads its arguments as those kinds without testing them again, so the kind list and the body
// must change together. One name may be entered several times with different kinds, as blob, len
// and range are. The trailing true is passed for the functions here that change their first
// argument in place.
void register_core(NativeTable& t) {
    std_fn(t, "to_string", {K::Any}, [](NativeContext&, std::span<Value*> a) { return Value(to_display(*a[0])); });
    std_fn(t, "to_debug", {K::Any}, [](NativeContext&, std::span<Value*> a) { return Value(to_debug(*a[0])); });
    std_fn(t, "type_of", {K::Any}, [](NativeContext&, std::span<Value*> a) { return Value(type_name(*a[0])); });
    std_fn(t, "is_shared", {K::Any}, [](NativeContext&, std::span<Value*> a) { return Value(is_shared(*a[0])); });
    // The print callback is optional: with none set the text is dropped, and the script gets an
    // empty Value either way.
    std_fn(t, "print", {K::Any}, [](NativeContext& c, std::span<Value*> a) {
        if (c.engine().impl().print) c.engine().impl().print(to_display(*a[0]));
        return Value();
    });
    // Unlike print, this hands over the debug form of the value together with the position of the
    // call.
    std_fn(t, "debug", {K::Any}, [](NativeContext& c, std::span<Value*> a) {
        if (c.engine().impl().debug) c.engine().impl().debug(to_debug(*a[0]), c.position());
        return Value();
    });

    // function pointers
    std_fn(t, "name", {K::Fn}, [](NativeContext&, std::span<Value*> a) { return Value(a[0]->as<FnPtr>()->name); });
    // Decided by the name alone: a pointer whose name begins with "anon$" counts as anonymous.
    std_fn(t, "is_anonymous", {K::Fn}, [](NativeContext&, std::span<Value*> a) {
        return Value(a[0]->as<FnPtr>()->name.starts_with("anon$"));
    });

    // time
    std_fn(t, "timestamp", {}, [](NativeContext&, std::span<Value*>) {
        // A steady clock never runs backwards, so a change of the system time cannot make elapsed
        // negative. Both functions must read the same clock, since time points of different clocks
        // cannot be subtracted.
        return Value(Timestamp{std::chrono::steady_clock::now()});
    });
    std_fn(t, "elapsed", {K::Timestamp}, [](NativeContext&, std::span<Value*> a) {
        auto d = std::chrono::steady_clock::now() - a[0]->as<Timestamp>()->at;
        // Seconds as a float with the fraction kept: 1500 ms gives 1.5.
        return Value(std::chrono::duration<double>(d).count());
    });

    // blobs
    std_fn(t, "blob", {}, [](NativeContext&, std::span<Value*>) { return Value(Value::Blob{}); });
    std_fn(t, "blob", {K::Int}, [](NativeContext& c, std::span<Value*> a) {
        // A negative size counts as 0. Without the clamp, the cast to an unsigned type would turn
        // -1 into a huge length.
        auto n = static_cast<std::size_t>(std::max<std::int64_t>(arg_int(a, 0), 0));
        // The limit is checked before the bytes are allocated, counting one byte for each slot.
        c.state()->check_slots(n, 1, ArgKind::Blob, c.position());
        return Value(Value::Blob(n, 0));
    });
    std_fn(t, "blob", {K::Int, K::Int}, [](NativeContext& c, std::span<Value*> a) {
        auto n = static_cast<std::size_t>(std::max<std::int64_t>(arg_int(a, 0), 0));
        c.state()->check_slots(n, 1, ArgKind::Blob, c.position());
        // Only the low eight bits of the fill value are used: 300 becomes 44 and -1 becomes 255.
        return Value(Value::Blob(n, static_cast<std::uint8_t>(arg_int(a, 1) & 0xFF)));
    });
    std_fn(t, "len", {K::Blob}, [](NativeContext&, std::span<Value*> a) {
        return Value(static_cast<std::int64_t>(arg_blob(a, 0).size()));
    });
    std_fn(t, "is_empty", {K::Blob}, [](NativeContext&, std::span<Value*> a) { return Value(arg_blob(a, 0).empty()); });
    std_fn(t, "push", {K::Blob, K::Int}, [](NativeContext&, std::span<Value*> a) {
        arg_blob(a, 0).push_back(static_cast<std::uint8_t>(arg_int(a, 1) & 0xFF));
        return Value();
    }, true);
    std_fn(t, "append", {K::Blob, K::Blob}, [](NativeContext&, std::span<Value*> a) {
        // Copied first because both arguments may be the same blob; inserting a vector's own range
        // into itself would read through iterators that the insertion invalidates.
        auto other = arg_blob(a, 1);
        arg_blob(a, 0).insert(arg_blob(a, 0).end(), other.begin(), other.end());
        return Value();
    }, true);
    std_fn(t, "clear", {K::Blob}, [](NativeContext&, std::span<Value*> a) {
        arg_blob(a, 0).clear();
        return Value();
    }, true);
    std_fn(t, "to_array", {K::Blob}, [](NativeContext& c, std::span<Value*> a) {
        // An array element takes more room than a blob byte, so the future array is measured at
        // kSlotBytes per element before any of it is built.
        c.state()->check_slots(arg_blob(a, 0).size(), kSlotBytes, ArgKind::Array, c.position());
        Value::Array out;
        for (auto b : arg_blob(a, 0)) out.emplace_back(static_cast<std::int64_t>(b));
        return Value(std::move(out));
    });
    std_fn(t, "as_string", {K::Blob}, [](NativeContext&, std::span<Value*> a) {
        const auto& b = arg_blob(a, 0);
        return Value(std::string(b.begin(), b.end()));
    });

    // ranges
    std_fn(t, "range", {K::Int, K::Int}, [](NativeContext&, std::span<Value*> a) {
        // Stores just the bounds, with no elements behind them. The end is excluded, so range(1,
        // 5) covers 1 to 4.
        return Value(Range{arg_int(a, 0), arg_int(a, 1), false});
    });
    // Stepped ranges are arrays; every element counts as one operation, so
    // the operation limit bounds them as it bounds the loop they stand for
    // (and the value-size limit bounds the array).
    std_fn(t, "range", {K::Int, K::Int, K::Int}, [](NativeContext& c, std::span<Value*> a) {
        auto from = arg_int(a, 0), to = arg_int(a, 1), step = arg_int(a, 2);
        // A zero step would fall into the descending loop below and, with from above to, never
        // advance.
        if (step == 0) raise_runtime("Step of a range cannot be zero", c.position());
        Value::Array out;
        // The sign of the step picks the loop, and the end is excluded in both. range(0, 10, 4)
        // gives 0, 4, 8 and range(10, 0, -3) gives 10, 7, 4, 1. A step pointing away from the end
        // gives an empty array.
        if (step > 0)
            for (std::int64_t i = from; i < to; i += step) {
                c.state()->tick(c.position());
                out.emplace_back(i);
                c.state()->check_slots(out.size(), kSlotBytes, ArgKind::Array, c.position());
                // Leaves before i += step could overflow, which is undefined for signed integers.
                // With from = INT64_MAX - 2, to = INT64_MAX and step 5, the first value is stored
                // and the loop ends here.
                if (i > INT64_MAX - step) break;
            }
        else
            for (std::int64_t i = from; i > to; i += step) {
                c.state()->tick(c.position());
                out.emplace_back(i);
                c.state()->check_slots(out.size(), kSlotBytes, ArgKind::Array, c.position());
                // Mirror of the check above: the step is negative, so INT64_MIN - step is the
                // lowest i that can still take it.
                if (i < INT64_MIN - step) break;
            }
        return Value(std::move(out));
    });
    std_fn(t, "range", {K::Float, K::Float, K::Float}, [](NativeContext& c, std::span<Value*> a) {
        double from = arg_float(a, 0), to = arg_float(a, 1), step = arg_float(a, 2);
        // NaN is refused together with zero, because step > 0 is false for it and it would be
        // treated as a descending step.
        if (step == 0.0 || std::isnan(step)) raise_runtime("Step of a range cannot be zero", c.position());
        Value::Array out;
        // The bounds work as for integers: range(0.0, 1.0, 0.25) stops after 0.75. A NaN bound
        // makes the comparison false at once and gives an empty array.
        for (double x = from; step > 0 ? x < to : x > to;) {
            c.state()->tick(c.position());
            out.emplace_back(x);
            c.state()->check_slots(out.size(), kSlotBytes, ArgKind::Array, c.position());
            double next = x + step;
            // At 1e17, for example, neighbouring doubles are 16 apart, so adding 1.0 gives the
            // same number and the loop would repeat it.
            if (next == x) break;  // the step is lost in rounding: no further value
            x = next;
        }
        return Value(std::move(out));
    });
    std_fn(t, "start", {K::Range}, [](NativeContext&, std::span<Value*> a) { return Value(a[0]->as<Range>()->start); });
    std_fn(t, "end", {K::Range}, [](NativeContext&, std::span<Value*> a) { return Value(a[0]->as<Range>()->end); });
    std_fn(t, "is_inclusive", {K::Range}, [](NativeContext&, std::span<Value*> a) {
        return Value(a[0]->as<Range>()->inclusive);
    });
    std_fn(t, "is_exclusive", {K::Range}, [](NativeContext&, std::span<Value*> a) {
        return Value(!a[0]->as<Range>()->inclusive);
    });
    std_fn(t, "contains", {K::Range, K::Int}, [](NativeContext&, std::span<Value*> a) {
        const auto* r = a[0]->as<Range>();
        auto i = arg_int(a, 1);
        // For the bounds 1 and 5, the value 5 is inside only when the range is inclusive. With
        // start above end nothing is inside.
        return Value(i >= r->start && (r->inclusive ? i <= r->end : i < r->end));
    });
    std_fn(t, "len", {K::Range}, [](NativeContext&, std::span<Value*> a) {
        const auto* r = a[0]->as<Range>();
        std::int64_t n = r->end - r->start + (r->inclusive ? 1 : 0);
        // A reversed range counts as empty: bounds 5 and 1 without the end give -4, which becomes
        // 0.
        return Value(std::max<std::int64_t>(n, 0));
    });

    // JSON text of a map
    std_fn(t, "to_json", {K::Map}, [](NativeContext& c, std::span<Value*> a) {
        auto j = value_to_json(*a[0]);
        // The error text of the conversion is raised at the script's call position. raise_runtime
        // must not return here, since j is dereferenced next.
        if (!j) raise_runtime(j.error(), c.position());
        return Value(j->dump());
    });
}

}  // namespace corvane::rhai
