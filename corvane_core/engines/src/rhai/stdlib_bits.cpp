// Standard library: bits of integers (the functions behind `x[i]` and `x[a..b]`).
#include <algorithm>

#include "bits.hpp"

namespace corvane::rhai {

using K = ArgKind;
using Args = std::span<Value*>;
using script::Range;

namespace {

// Turns a start and a length into a bit field. The length is clamped before the addition, so a
// huge one cannot overflow and a negative one gives an empty field: start 4 with length 3 asks for
// 4 to 7. The end may still lie past the last bit, which is left to `bit_field`.
BitField field_of(std::int64_t start, std::int64_t len, Position pos) {
    int s = bit_position(start, pos);
    return bit_field(s, s + std::clamp<std::int64_t>(len, 0, kIntBits), pos);
}

}  // namespace

// The getters return a new value, while the setters, marked by the final `true`, change their
// first argument and return nothing.
void register_bits(NativeTable& t) {
    std_fn(t, "get_bit", {K::Int, K::Int}, [](NativeContext& c, Args a) {
        return Value(get_bit(arg_int(a, 0), bit_position(arg_int(a, 1), c.position())));
    });
    std_fn(t, "set_bit", {K::Int, K::Int, K::Bool}, [](NativeContext& c, Args a) {
        // A reference to the argument itself, so the assignment changes the integer in place.
        auto& x = *a[0]->as<std::int64_t>();
        x = set_bit(x, bit_position(arg_int(a, 1), c.position()), *a[2]->as<bool>());
        return Value();
    }, true);
    std_fn(t, "get_bits", {K::Int, K::Int, K::Int}, [](NativeContext& c, Args a) {
        return Value(get_bits(arg_int(a, 0), field_of(arg_int(a, 1), arg_int(a, 2), c.position())));
    });
    std_fn(t, "get_bits", {K::Int, K::Range}, [](NativeContext& c, Args a) {
        return Value(get_bits(arg_int(a, 0), bit_field(*a[1]->as<Range>(), c.position())));
    });
    std_fn(t, "set_bits", {K::Int, K::Int, K::Int, K::Int}, [](NativeContext& c, Args a) {
        auto& x = *a[0]->as<std::int64_t>();
        // The field is worked out before the assignment, so an error raised there leaves x
        // unchanged.
        x = set_bits(x, field_of(arg_int(a, 1), arg_int(a, 2), c.position()), arg_int(a, 3));
        return Value();
    }, true);
    std_fn(t, "set_bits", {K::Int, K::Range, K::Int}, [](NativeContext& c, Args a) {
        auto& x = *a[0]->as<std::int64_t>();
        x = set_bits(x, bit_field(*a[1]->as<Range>(), c.position()), arg_int(a, 2));
        return Value();
    }, true);
}

}  // namespace corvane::rhai
