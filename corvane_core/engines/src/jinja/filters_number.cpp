// Number filters: abs float int round.
#include <cmath>
#include <cstdio>
#include <algorithm>

#include "builtin_util.hpp"
#include "corvane/util/text.hpp"
#include "numbers.hpp"

namespace corvane::jinja::detail {

namespace {

// Bools count as 0 or 1, so the abs of true is the integer 1. Integers stay exact and never pass
// through a double.
Result<Value, Error> do_abs(State&, const Value& in, Args& args) {
    if (auto r = check_max_args(args, 0, "abs"); !r) return Err{r.error()};
    if (in.is_int() || in.is_bool()) {
        const Int v = in.is_bool() ? Int(in.as_bool()) : in.as_int();
        // The smallest Int has no positive counterpart, so the negation below would overflow for
        // it.
        if (v == kIntMin) return invalid_op("integer overflow");
        return Value(v < 0 ? -v : v);
    }
    if (in.is_float()) return Value(std::fabs(in.as_float()));
    return bad_arg("bad operand type for abs(): '" + std::string(in.type_name()) + "'");
}

Result<Value, Error> do_float(State&, const Value& in, Args& args) {
    const Value* a[1];
    if (auto r = bind_args(args, {"default"}, a, 0, "float"); !r) return Err{r.error()};
    // The fallback goes back exactly as the template gave it, so the result need not be a float
    // when a default is set.
    const Value fallback = a[0] ? *a[0] : Value(0.0);
    if (in.is_float()) return in;
    if (in.is_int() || in.is_bool()) return Value(in.to_double());
    if (in.is_string()) {
        if (auto f = parse_float(util::trim_unicode(in.as_string()))) return Value(*f);
    }
    return fallback;
}

Result<Value, Error> do_int(State&, const Value& in, Args& args) {
    const Value* a[2];
    if (auto r = bind_args(args, {"default", "base"}, a, 0, "int"); !r) return Err{r.error()};
    const Value fallback = a[0] ? *a[0] : Value(Int(0));
    auto base = int_arg(a[1], 10, "base");
    if (!base) return Err{base.error()};
    if (in.is_int()) return in;
    if (in.is_bool()) return Value(Int(in.as_bool()));
    if (in.is_float()) {
        // NaN and infinities have no integer value, and casting a double outside the Int range is
        // undefined behaviour. The limit sits just under the largest Int.
        if (!std::isfinite(in.as_float()) || std::fabs(in.as_float()) >= 1.7e38) return fallback;
        return Value(static_cast<Int>(std::trunc(in.as_float())));
    }
    if (in.is_string()) {
        std::string s(util::trim_unicode(in.as_string()));
        std::string digits;
        // Underscores are dropped for the integer attempt only; the float attempt further down
        // reads the text with them still in place.
        for (char c : s)
            if (c != '_') digits += c;
        if (auto i = parse_int(digits, static_cast<int>(*base))) return Value(*i);
        // Text such as "3.9" is no integer but still converts: it is read as a float and cut
        // toward zero, giving 3.
        if (auto f = parse_float(s); f && std::isfinite(*f) && std::fabs(*f) < 1.7e38)
            return Value(static_cast<Int>(std::trunc(*f)));
    }
    return fallback;
}

double round_half_even(double value, int precision) {
    if (precision >= 0) {
        // Printing and reading back rounds the exact binary value, not the decimal one seen in the
        // source: 2.675 is stored slightly low, so two places give 2.67.
        const std::string fmt = "%." + std::to_string(std::min(precision, 330)) + "f";
        return std::strtod(format_double(fmt.c_str(), value).c_str(), nullptr);
    }
    const double scale = std::pow(10.0, -precision);
    // With the default rounding mode nearbyint sends ties to the even neighbour: 250 at precision
    // -2 is 2.5 hundreds, which becomes 2 and then 200.
    return std::nearbyint(value / scale) * scale;
}

Result<Value, Error> do_round(State&, const Value& in, Args& args) {
    const Value* a[2];
    if (auto r = bind_args(args, {"precision", "method"}, a, 0, "round"); !r) return Err{r.error()};
    auto precision = int_arg(a[0], 0, "precision");
    if (!precision) return Err{precision.error()};
    const std::string method = text_arg(a[1]).value_or("common");
    if (method != "common" && method != "ceil" && method != "floor")
        return bad_arg("method must be 'common', 'ceil' or 'floor'");
    if (!(in.is_number() || in.is_bool())) return bad_arg("round needs a number, not " + std::string(in.type_name()));
    const int p = static_cast<int>(std::clamp<Int>(*precision, -400, 400));
    if (method == "common") {
        if (in.is_int() || in.is_bool()) {
            const Int v = in.is_bool() ? Int(in.as_bool()) : in.as_int();
            // An integer has no decimals to drop, so it returns unchanged and keeps its type.
            if (p >= 0) return Value(v);
            if (p < -37) return Value(Int(0));
            Int scale = 1;
            for (int i = 0; i < -p; ++i) scale *= 10;
            Int q = v / scale, rem = v % scale;
            // C++ division truncates toward zero; this turns it into floor division so that rem
            // lies in 0 to scale - 1. For -25 at precision -1, q = -2 and rem = -5 become q = -3
            // and rem = 5.
            if (rem < 0) --q, rem += scale;
            // Ties go to the even quotient: 25 gives 20, 35 gives 40, and -25 moves from q = -3 to
            // -2, giving -20.
            if (rem * 2 > scale || (rem * 2 == scale && (q % 2 != 0))) ++q;
            Int out;
            // Rounding up near the end of the Int range can pass the largest value, so the product
            // is checked.
            if (__builtin_mul_overflow(q, scale, &out)) return invalid_op("integer overflow");
            return Value(out);
        }
        return Value(round_half_even(in.as_float(), p));
    }
    const double scale = std::pow(10.0, p);
    const double x = in.to_double() * scale;
    // Unlike 'common', these two methods return a float even for integer input. Example: 1.25 with
    // precision 1 and 'ceil' scales to 12.5, rises to 13 and returns as 1.3.
    return Value((method == "ceil" ? std::ceil(x) : std::floor(x)) / scale);
}

}  // namespace

void register_number_filters(Registry& r) {
    filter(r, "abs", do_abs);
    filter(r, "float", do_float);
    filter(r, "int", do_int);
    filter(r, "round", do_round);
}

}  // namespace corvane::jinja::detail
