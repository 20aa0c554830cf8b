// Standard library: numbers.
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "interp.hpp"

namespace corvane::rhai {

using K = ArgKind;
using Args = std::span<Value*>;

namespace {

// Reads an integer or a float as double. Any other kind would dereference a null pointer, so it
// may be used only in functions registered for those two kinds.
double num(const Value& v) {
    if (auto* i = v.as<std::int64_t>()) return static_cast<double>(*i);
    return *v.as<double>();
}

// Works on the unsigned bit pattern, so negative numbers come out in two's complement without a
// minus sign: -1 in radix 16 is sixteen f's. The digit table limits the radix to 16.
std::string to_radix(std::int64_t v, int radix) {
    auto u = static_cast<std::uint64_t>(v);
    // The loop below produces no digit for zero.
    if (u == 0) return "0";
    std::string s;
    static constexpr char digits[] = "0123456789abcdef";
    while (u) {
        // Digits come out lowest first, so each goes in front. For 26 in radix 16, the remainder
        // 10 gives "a", then 1 gives "1a".
        s.insert(s.begin(), digits[u % static_cast<unsigned>(radix)]);
        u /= static_cast<unsigned>(radix);
    }
    return s;
}

// Registers f for floats and for integers under one name, so sqrt(4) works like sqrt(4.0) and both
// return a float.
void float_fn(NativeTable& t, const char* name, double (*f)(double)) {
    std_fn(t, name, {K::Float}, [f](NativeContext&, Args a) { return Value(f(arg_float(a, 0))); });
    std_fn(t, name, {K::Int}, [f](NativeContext&, Args a) { return Value(f(static_cast<double>(arg_int(a, 0)))); });
}

std::int64_t checked_to_int(double d, Position pos) {
    // The upper bound is exclusive and the lower inclusive: 2^63 is one above the largest integer,
    // while -2^63 is itself valid. Both are exact as doubles, which INT64_MAX is not. The test
    // must come before the cast, because converting NaN or an out-of-range double to an integer is
    // undefined.
    if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        raise_runtime("Integer overflow: to_int(" + format_float(d) + ")", pos);
    // Rounds towards zero: 2.7 gives 2 and -2.7 gives -2.
    return static_cast<std::int64_t>(std::trunc(d));
}

}  // namespace

// Overloads are kept apart by argument kind: two integers stay integers where that makes sense,
// and a float among the arguments of min or max makes the result a float. Loops register families
// that share a body, and their lambdas capture by value because they are stored and run after the
// loop has ended.
void register_math(NativeTable& t) {
    std_fn(t, "abs", {K::Int}, [](NativeContext& c, Args a) {
        auto i = arg_int(a, 0);
        // The smallest integer has no positive counterpart in 64 bits, so negating it would
        // overflow.
        if (i == std::numeric_limits<std::int64_t>::min()) raise(ErrorKind::ArithmeticOverflow, "Arithmetic overflow", c.position());
        return Value(i < 0 ? -i : i);
    });
    std_fn(t, "abs", {K::Float}, [](NativeContext&, Args a) { return Value(std::fabs(arg_float(a, 0))); });
    std_fn(t, "sign", {K::Int}, [](NativeContext&, Args a) {
        auto i = arg_int(a, 0);
        return Value(std::int64_t{i > 0 ? 1 : i < 0 ? -1 : 0});
    });
    std_fn(t, "sign", {K::Float}, [](NativeContext&, Args a) {
        double d = arg_float(a, 0);
        // NaN fails both comparisons and gives 0. The result is an integer even for a float
        // argument.
        return Value(std::int64_t{d > 0 ? 1 : d < 0 ? -1 : 0});
    });
    for (const char* name : {"min", "max"}) {
        // Compares the text; comparing the two char pointers would not be reliable.
        bool is_min = std::string_view(name) == "min";
        std_fn(t, name, {K::Int, K::Int}, [is_min](NativeContext&, Args a) {
            auto x = arg_int(a, 0), y = arg_int(a, 1);
            return Value(is_min ? std::min(x, y) : std::max(x, y));
        });
        // Pairs with at least one float are compared as doubles and return one: max(3, 2.5) gives
        // 3.0. If either value is NaN, std::min and std::max return the first argument.
        for (auto [p, q] : {std::pair{K::Float, K::Float}, {K::Int, K::Float}, {K::Float, K::Int}})
            std_fn(t, name, {p, q}, [is_min](NativeContext&, Args a) {
                double x = num(*a[0]), y = num(*a[1]);
                return Value(is_min ? std::min(x, y) : std::max(x, y));
            });
    }
    std_fn(t, "is_zero", {K::Int}, [](NativeContext&, Args a) { return Value(arg_int(a, 0) == 0); });
    std_fn(t, "is_zero", {K::Float}, [](NativeContext&, Args a) { return Value(arg_float(a, 0) == 0.0); });
    // Compared with 0 and not with 1, because the remainder takes the sign of the dividend: -3 % 2
    // is -1.
    std_fn(t, "is_odd", {K::Int}, [](NativeContext&, Args a) { return Value(arg_int(a, 0) % 2 != 0); });
    std_fn(t, "is_even", {K::Int}, [](NativeContext&, Args a) { return Value(arg_int(a, 0) % 2 == 0); });

    // Registered for floats only, and the results stay floats. round takes halves away from zero,
    // so 2.5 gives 3.0 and -2.5 gives -3.0. fraction keeps the sign: -2.75 gives -0.75.
    for (auto [name, f] : {std::pair<const char*, double (*)(double)>{"floor", [](double x) { return std::floor(x); }},
                           {"ceiling", [](double x) { return std::ceil(x); }},
                           {"round", [](double x) { return std::round(x); }},
                           {"int", [](double x) { return std::trunc(x); }},
                           {"fraction", [](double x) { return x - std::trunc(x); }}}) {
        double (*fn)(double) = f;
        std_fn(t, name, {K::Float}, [fn](NativeContext&, Args a) { return Value(fn(arg_float(a, 0))); });
    }
    // These go through float_fn and so take integers too. With one argument, log is base 10 and ln
    // is the natural logarithm; angles are in radians.
    for (auto [name, f] : {std::pair<const char*, double (*)(double)>{"sqrt", [](double x) { return std::sqrt(x); }},
                           {"exp", [](double x) { return std::exp(x); }},
                           {"ln", [](double x) { return std::log(x); }},
                           {"log", [](double x) { return std::log10(x); }},
                           {"sin", [](double x) { return std::sin(x); }},
                           {"cos", [](double x) { return std::cos(x); }},
                           {"tan", [](double x) { return std::tan(x); }},
                           {"asin", [](double x) { return std::asin(x); }},
                           {"acos", [](double x) { return std::acos(x); }},
                           {"atan", [](double x) { return std::atan(x); }},
                           {"sinh", [](double x) { return std::sinh(x); }},
                           {"cosh", [](double x) { return std::cosh(x); }},
                           {"tanh", [](double x) { return std::tanh(x); }}})
        float_fn(t, name, f);
    for (auto [p, q] : {std::pair{K::Float, K::Float}, {K::Int, K::Float}, {K::Float, K::Int}, {K::Int, K::Int}}) {
        // The second argument is the base, applied by dividing natural logarithms, so log(8, 2) is
        // 3 up to rounding.
        std_fn(t, "log", {p, q}, [](NativeContext&, Args a) { return Value(std::log(num(*a[0])) / std::log(num(*a[1]))); });
        // The arguments are y, then x, and their signs choose the quadrant: atan(1, -1) is about
        // 2.356, where atan(-1) is about -0.785.
        std_fn(t, "atan", {p, q}, [](NativeContext&, Args a) { return Value(std::atan2(num(*a[0]), num(*a[1]))); });
    }
    std_fn(t, "is_nan", {K::Float}, [](NativeContext&, Args a) { return Value(std::isnan(arg_float(a, 0))); });
    std_fn(t, "is_finite", {K::Float}, [](NativeContext&, Args a) { return Value(std::isfinite(arg_float(a, 0))); });
    std_fn(t, "is_infinite", {K::Float}, [](NativeContext&, Args a) { return Value(std::isinf(arg_float(a, 0))); });
    std_fn(t, "PI", {}, [](NativeContext&, Args) { return Value(std::numbers::pi); });
    std_fn(t, "E", {}, [](NativeContext&, Args) { return Value(std::numbers::e); });

    std_fn(t, "to_float", {K::Int}, [](NativeContext&, Args a) { return Value(static_cast<double>(arg_int(a, 0))); });
    std_fn(t, "to_float", {K::Float}, [](NativeContext&, Args a) { return *a[0]; });
    std_fn(t, "to_int", {K::Float}, [](NativeContext& c, Args a) { return Value(checked_to_int(arg_float(a, 0), c.position())); });
    std_fn(t, "to_int", {K::Int}, [](NativeContext&, Args a) { return *a[0]; });
    // Gives the code point, so 'A' becomes 65; to_char is the way back.
    std_fn(t, "to_int", {K::Char}, [](NativeContext&, Args a) { return Value(static_cast<std::int64_t>(arg_char(a, 0))); });
    std_fn(t, "to_int", {K::Bool}, [](NativeContext&, Args a) { return Value(std::int64_t{*a[0]->as<bool>() ? 1 : 0}); });
    std_fn(t, "to_char", {K::Int}, [](NativeContext& c, Args a) {
        auto i = arg_int(a, 0);
        // Accepts Unicode scalar values only: up to 0x10FFFF and without the surrogates 0xD800 to
        // 0xDFFF, which stand for no character and have no valid UTF-8 form.
        if (i < 0 || i > 0x10FFFF || (i >= 0xD800 && i <= 0xDFFF))
            raise_runtime("Invalid character code: " + std::to_string(i), c.position());
        return Value(static_cast<char32_t>(i));
    });
    // Shared by both parse_int overloads. Surrounding whitespace and one sign are handled here,
    // and the digits are read as an unsigned magnitude. Prefixes such as 0x are not understood: in
    // radix 16, "ff" gives 255 but "0xff" is an error.
    auto parse_int = [](const std::string& s0, int radix, Position pos) {
        std::string s = s0;
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
        std::size_t b = 0;
        while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
        // A view into the local copy s, so s must not change from here on.
        std::string_view v(s.data() + b, s.size() - b);
        bool neg = false;
        if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
            neg = v[0] == '-';
            v.remove_prefix(1);
        }
        // Unsigned so that 9223372036854775808, the magnitude of the smallest integer, fits before
        // the sign is applied. from_chars takes no minus for an unsigned type, so a second sign as
        // in "--5" is refused.
        std::uint64_t u = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), u, radix);
        // The end test rejects leftovers such as the x in "12x", and the empty test catches a lone
        // sign. The limit is one higher for negative numbers, which lets the smallest integer
        // through.
        if (v.empty() || ec != std::errc() || p != v.data() + v.size() ||
            u > (neg ? 9223372036854775808ULL : 9223372036854775807ULL))
            raise_runtime("Error parsing integer number '" + s0 + "'", pos);
        // The subtraction wraps in unsigned arithmetic, where it is well defined: for 5 it gives
        // 2^64 - 5, which converts to -5. Negating a signed value would overflow for the smallest
        // integer.
        return Value(neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u));
    };
    std_fn(t, "parse_int", {K::String}, [parse_int](NativeContext& c, Args a) { return parse_int(arg_str(a, 0), 10, c.position()); });
    std_fn(t, "parse_int", {K::String, K::Int}, [parse_int](NativeContext& c, Args a) {
        auto r = arg_int(a, 1);
        // from_chars requires a radix of 2 to 36. The check also comes before the cast to int,
        // which could otherwise cut a large number down to a valid-looking one.
        if (r < 2 || r > 36) raise_runtime("Invalid radix: " + std::to_string(r), c.position());
        return parse_int(arg_str(a, 0), static_cast<int>(r), c.position());
    });
    std_fn(t, "parse_float", {K::String}, [](NativeContext& c, Args a) {
        std::string s = arg_str(a, 0);
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
        // Only these exact spellings are accepted for the special values; other forms are refused
        // further down.
        if (s == "NaN") return Value(std::numeric_limits<double>::quiet_NaN());
        if (s == "inf" || s == "+inf") return Value(std::numeric_limits<double>::infinity());
        if (s == "-inf") return Value(-std::numeric_limits<double>::infinity());
        std::string_view v = s;
        // from_chars reads a leading minus but not a plus.
        if (!v.empty() && v[0] == '+') v.remove_prefix(1);
        double d = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
        if (v.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range) || p != v.data() + v.size() ||
            v.find_first_of("nN") != std::string_view::npos)
            raise_runtime("Error parsing floating-point number '" + arg_str(a, 0) + "'", c.position());
        return Value(d);
    });
    // All three show the 64-bit pattern without a prefix: to_hex(255) is "ff", and to_binary(-1)
    // is 64 ones.
    std_fn(t, "to_hex", {K::Int}, [](NativeContext&, Args a) { return Value(to_radix(arg_int(a, 0), 16)); });
    std_fn(t, "to_octal", {K::Int}, [](NativeContext&, Args a) { return Value(to_radix(arg_int(a, 0), 8)); });
    std_fn(t, "to_binary", {K::Int}, [](NativeContext&, Args a) { return Value(to_radix(arg_int(a, 0), 2)); });
}

}  // namespace corvane::rhai
