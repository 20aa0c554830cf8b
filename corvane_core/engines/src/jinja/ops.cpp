/*
 * Carries out operators, comparisons, member access, slicing and iteration on dynamically typed
 * values. An operation picks its branch from the operand kinds and returns a new value or an
 * error, with integer overflow and oversized results reported as errors. A missing attribute, key
 * or index is not an error: it gives an undefined value with a hint, and undefined_error turns
 * that hint into a message once an operator needs the value. Indexing and slicing share as_index
 * for integers and work on decoded characters, not bytes, for text. No state is kept between
 * calls.
 */
#include "ops.hpp"

#include <cmath>
#include <fmt/format.h>

#include "corvane/jinja/environment.hpp"
#include "corvane/jinja/object.hpp"
#include "corvane/util/unicode.hpp"
#include "format.hpp"
#include "methods.hpp"
#include "numbers.hpp"

namespace corvane::jinja::detail {

namespace {

Err<Error> invalid(std::string detail) { return Err{make_error(ErrorKind::InvalidOperation, std::move(detail))}; }

// Booleans count as the integers 0 and 1 in arithmetic and ordering, so true + true gives 2. Check
// int_like before calling int_of, which reads anything that is not a boolean as an integer.
bool int_like(const Value& v) { return v.is_int() || v.is_bool(); }
Int int_of(const Value& v) { return v.is_bool() ? Int(v.as_bool()) : v.as_int(); }
bool num_like(const Value& v) { return v.is_number() || v.is_bool(); }

Err<Error> unsupported(Op op, const Value& a, const Value& b) {
    return invalid("unsupported operand types for " + std::string(op_text(op)) + ": '" + std::string(a.type_name()) +
                   "' and '" + std::string(b.type_name()) + "'");
}

Err<Error> overflow() { return invalid("integer overflow"); }

// Zero and negative counts give an empty text, not an error. The size limit is tested before the
// buffer is reserved, so an oversized request fails without allocating it.
Result<Value, Error> repeat_text(const std::string& s, Int n) {
    if (n <= 0 || s.empty()) return Value(std::string());
    // Bounding n first keeps the 128-bit product in the second test from wrapping. With the
    // product alone, a huge n could wrap round to a small size and pass.
    if (n > static_cast<Int>(kMaxTextBytes) || static_cast<unsigned __int128>(n) * s.size() > kMaxTextBytes)
        return invalid("repeated text would exceed " + std::to_string(kMaxTextBytes) + " bytes");
    std::string out;
    out.reserve(static_cast<std::size_t>(n) * s.size());
    for (Int i = 0; i < n; ++i) out += s;
    return Value(std::move(out));
}

// Follows the scheme of repeat_text, with the limit counted in items instead of bytes. The same
// order of tests matters here for the same reason.
Result<Value, Error> repeat_list(const Value& list, Int n) {
    const auto& items = list.as_list().items;
    if (n <= 0 || items.empty()) return Value::list({});
    if (n > static_cast<Int>(kMaxSequenceItems) || static_cast<unsigned __int128>(n) * items.size() > kMaxSequenceItems)
        return invalid("repeated sequence would exceed " + std::to_string(kMaxSequenceItems) + " items");
    std::vector<Value> out;
    out.reserve(static_cast<std::size_t>(n) * items.size());
    for (Int i = 0; i < n; ++i) out.insert(out.end(), items.begin(), items.end());
    return Value::list(std::move(out));
}

// C++ division truncates toward zero, so the quotient is lowered by one when there is a remainder
// and the signs differ: -7 / 2 gives -3 with remainder -1, hence -4. The caller must rule out b ==
// 0 and kIntMin / -1.
Int floor_div(Int a, Int b) {
    Int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Gives the remainder the sign of the divisor, to match floor_div: -7 % 3 is -1 in C++, and adding
// 3 makes it 2; 7 % -3 is 1 and becomes -2. The divisor must not be zero.
Int floor_mod(Int a, Int b) {
    Int m = a % b;
    if (m != 0 && ((m < 0) != (b < 0))) m += b;
    return m;
}

// The same sign correction as floor_mod, on doubles: fmod(-7.5, 2) is -1.5, and adding 2 gives
// 0.5.
double float_mod(double a, double b) {
    double m = std::fmod(a, b);
    if (m != 0 && ((m < 0) != (b < 0))) m += b;
    return m;
}

// Exponentiation by squaring, so even a huge exponent takes at most 127 rounds. For 3 ** 5 the
// result goes 1, 3, 3, 243 while b goes 3, 9, 81. A negative exponent leaves the integers and
// gives a float, as 2 ** -1 gives 0.5.
Result<Value, Error> int_pow(Int base, Int exp) {
    if (exp < 0) return Value(std::pow(static_cast<double>(base), static_cast<double>(exp)));
    Int result = 1;
    Int b = base;
    Int e = exp;
    while (e > 0) {
        if (e & 1) {
            if (__builtin_mul_overflow(result, b, &result)) return overflow();
        }
        e >>= 1;
        // The base is squared only while exponent bits remain. Squaring after the last bit could
        // overflow on a value that is not needed and reject a result that fits.
        if (e > 0 && __builtin_mul_overflow(b, b, &b)) return overflow();
    }
    return Value(result);
}

}  // namespace

// The hint stored in the value wins, since it tells why the value is undefined; the fallback name
// comes next, and a general message is the last resort.
Error undefined_error(const Value& v, std::string_view fallback_name) {
    std::string hint = v.undefined_hint();
    if (hint.empty()) hint = fallback_name.empty() ? "value is undefined" : fmt::format("'{}' is undefined", fallback_name);
    return make_error(ErrorKind::Undefined, std::move(hint));
}

// Tries integers first, then floats, then texts and lists. The order matters because num_like also
// accepts integers and booleans: testing it first would turn exact integer arithmetic into double
// arithmetic.
Result<Value, Error> binary_op(Op op, const Value& a, const Value& b) {
    // Concatenation works on display text and so takes operands of unlike kinds. It must come
    // before the undefined checks, which would otherwise reject an undefined operand here as they
    // do for the other operators.
    if (op == Op::Tilde) {
        std::string s;
        a.append_display(s);
        b.append_display(s);
        if (s.size() > kMaxTextBytes)
            return invalid("text would exceed " + std::to_string(kMaxTextBytes) + " bytes");
        return Value(std::move(s));
    }
    if (a.is_undefined()) return Err{undefined_error(a)};
    if (b.is_undefined()) return Err{undefined_error(b)};
    const bool ints = int_like(a) && int_like(b);
    const bool nums = num_like(a) && num_like(b);
    switch (op) {
        case Op::Add:
            if (ints) {
                Int r;
                if (__builtin_add_overflow(int_of(a), int_of(b), &r)) return overflow();
                return Value(r);
            }
            if (nums) return Value(a.to_double() + b.to_double());
            if (a.is_string() && b.is_string()) {
                // The combined size is tested before the texts are joined, so an oversized result
                // is not built first.
                if (a.as_string().size() + b.as_string().size() > kMaxTextBytes)
                    return invalid("text would exceed " + std::to_string(kMaxTextBytes) + " bytes");
                Value v(a.as_string() + b.as_string());
                return v;
            }
            if (a.is_list() && b.is_list()) {
                const auto& x = a.as_list().items;
                const auto& y = b.as_list().items;
                if (x.size() + y.size() > kMaxSequenceItems)
                    return invalid("sequence would exceed " + std::to_string(kMaxSequenceItems) + " items");
                std::vector<Value> out;
                out.reserve(x.size() + y.size());
                out.insert(out.end(), x.begin(), x.end());
                out.insert(out.end(), y.begin(), y.end());
                return Value::list(std::move(out));
            }
            return unsupported(op, a, b);
        case Op::Sub:
            if (ints) {
                Int r;
                if (__builtin_sub_overflow(int_of(a), int_of(b), &r)) return overflow();
                return Value(r);
            }
            if (nums) return Value(a.to_double() - b.to_double());
            return unsupported(op, a, b);
        // A text or list may stand on either side of the count, so 3 * "ab" and "ab" * 3 both give
        // "ababab". A boolean serves as a count too: "ab" * true is "ab".
        case Op::Mul:
            if (ints) {
                Int r;
                if (__builtin_mul_overflow(int_of(a), int_of(b), &r)) return overflow();
                return Value(r);
            }
            if (nums) return Value(a.to_double() * b.to_double());
            if (a.is_string() && int_like(b)) return repeat_text(a.as_string(), int_of(b));
            if (int_like(a) && b.is_string()) return repeat_text(b.as_string(), int_of(a));
            if (a.is_list() && int_like(b)) return repeat_list(a, int_of(b));
            if (int_like(a) && b.is_list()) return repeat_list(b, int_of(a));
            return unsupported(op, a, b);
        // Division gives a float even for two integers, so 6 / 3 is 2.0. Both operands pass
        // through double, which can round very large integers.
        case Op::Div:
            if (nums) {
                if (b.to_double() == 0.0) return invalid("division by zero");
                return Value(a.to_double() / b.to_double());
            }
            return unsupported(op, a, b);
        case Op::FloorDiv:
            if (ints) {
                if (int_of(b) == 0) return invalid("integer division by zero");
                // The one quotient of two integers that does not fit: -kIntMin is one more than
                // kIntMax. Dividing anyway would be undefined behaviour in C++.
                if (int_of(b) == -1 && int_of(a) == kIntMin) return overflow();
                return Value(floor_div(int_of(a), int_of(b)));
            }
            if (nums) {
                if (b.to_double() == 0.0) return invalid("float floor division by zero");
                return Value(std::floor(a.to_double() / b.to_double()));
            }
            return unsupported(op, a, b);
        case Op::Mod:
            if (ints) {
                if (int_of(b) == 0) return invalid("integer modulo by zero");
                // A remainder by -1 is 0 for every integer, and answering directly avoids kIntMin
                // % -1, which is undefined behaviour in C++.
                if (int_of(b) == -1) return Value(Int(0));
                return Value(floor_mod(int_of(a), int_of(b)));
            }
            if (nums) {
                if (b.to_double() == 0.0) return invalid("float modulo by zero");
                return Value(float_mod(a.to_double(), b.to_double()));
            }
            // With a text on the left, % formats it: a list supplies the positional arguments, a
            // map supplies named ones, and another value becomes the single argument. The numeric
            // branches come first but cannot match a text.
            if (a.is_string()) {
                std::vector<Value> args;
                const MapData* named = nullptr;
                if (b.is_list()) args = b.as_list().items;
                else if (b.is_map()) named = &b.as_map();
                else args.push_back(b);
                auto r = printf_format(a.as_string(), args, named);
                if (!r) return Err{std::move(r.error())};
                return Value(std::move(*r));
            }
            return unsupported(op, a, b);
        case Op::Pow:
            if (ints) return int_pow(int_of(a), int_of(b));
            if (nums) return Value(std::pow(a.to_double(), b.to_double()));
            return unsupported(op, a, b);
        default: return unsupported(op, a, b);
    }
}

// With negate false this is unary plus, which still turns a boolean into an integer: +true gives
// 1. kIntMin is refused under minus because its positive counterpart does not fit.
Result<Value, Error> unary_minus(const Value& a, bool negate) {
    if (a.is_undefined()) return Err{undefined_error(a)};
    if (int_like(a)) {
        if (!negate) return Value(int_of(a));
        if (int_of(a) == kIntMin) return overflow();
        return Value(-int_of(a));
    }
    if (a.is_float()) return Value(negate ? -a.as_float() : a.as_float());
    return invalid(std::string("bad operand type for unary ") + (negate ? "-" : "+") + ": '" +
                   std::string(a.type_name()) + "'");
}

// Values of kinds that do not pair up fail instead of getting an arbitrary order. Undefined
// operands are checked last, which is enough because the branches above take only numbers,
// booleans, texts and lists.
Result<int, Error> order_values(const Value& a, const Value& b) {
    if (num_like(a) && num_like(b)) {
        // Two integers are compared as integers because a double cannot tell large neighbours
        // apart: 2^53 and 2^53 + 1 become the same double.
        if (int_like(a) && int_like(b)) {
            const Int x = int_of(a), y = int_of(b);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        const double x = a.to_double(), y = b.to_double();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.is_string() && b.is_string()) {
        const int c = a.as_string().compare(b.as_string());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.is_list() && b.is_list()) {
        const auto& x = a.as_list().items;
        const auto& y = b.as_list().items;
        for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
            // Equal items are stepped over without being ordered, so only the first differing pair
            // must be orderable. [1, 2] against [1, 3, 0] is decided by 2 and 3, giving -1; if one
            // list is a prefix of the other, the shorter comes first.
            if (values_equal(x[i], y[i])) continue;
            return order_values(x[i], y[i]);
        }
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    if (a.is_undefined()) return Err{undefined_error(a)};
    if (b.is_undefined()) return Err{undefined_error(b)};
    return invalid("cannot compare '" + std::string(a.type_name()) + "' with '" + std::string(b.type_name()) + "'");
}

// Equality goes through values_equal and returns no error, even for unlike kinds or undefined. The
// four ordering operators share order_values and read the sign of its result.
Result<bool, Error> compare_op(Op op, const Value& a, const Value& b) {
    if (op == Op::Eq) return values_equal(a, b);
    if (op == Op::Ne) return !values_equal(a, b);
    auto o = order_values(a, b);
    if (!o) {
        Error e = std::move(o.error());
        // Replaces the message with one that names the operator and the outer operands. For [1] <
        // ["a"] it therefore speaks of the two lists, not of the items that failed. An Undefined
        // error keeps its own message.
        if (e.kind == ErrorKind::InvalidOperation)
            e.detail = fmt::format("'{}' not supported between '{}' and '{}'", op_text(op), a.type_name(),
                                   b.type_name());
        return Err{std::move(e)};
    }
    switch (op) {
        case Op::Lt: return *o < 0;
        case Op::Le: return *o <= 0;
        case Op::Gt: return *o > 0;
        case Op::Ge: return *o >= 0;
        default: return false;
    }
}

// Membership depends on the container: substring search for a text, a linear scan with
// values_equal for a list, key lookup for a map. The empty text is found in every text, and an
// undefined container holds nothing.
Result<bool, Error> contains(const Value& container, const Value& item) {
    switch (container.kind()) {
        case Kind::Undefined: return false;
        case Kind::String:
            if (!item.is_string())
                return invalid("'in <str>' requires a text as left operand, not '" + std::string(item.type_name()) +
                               "'");
            return container.as_string().find(item.as_string()) != std::string::npos;
        case Kind::List:
            for (const auto& v : container.as_list().items)
                if (values_equal(v, item)) return true;
            return false;
        case Kind::Map: return container.as_map().find(item) != nullptr;
        default:
            return Err{make_error(ErrorKind::NotIterable,
                                  "argument of type '" + std::string(container.type_name()) + "' is not iterable")};
    }
}

// Accepts 3, true and 3.0 but not 3.5, infinity or NaN. The bound of 1e30 keeps the cast within
// the 128-bit range, outside which it would be undefined. Callers that refuse floats, such as
// get_item, must test is_float themselves.
std::optional<Int> as_index(const Value& v) {
    if (v.is_int()) return v.as_int();
    if (v.is_bool()) return Int(v.as_bool());
    if (v.is_float() && std::isfinite(v.as_float()) && std::trunc(v.as_float()) == v.as_float() &&
        std::fabs(v.as_float()) < 1e30)
        return static_cast<Int>(v.as_float());
    return std::nullopt;
}

// The views point into text, so its storage must outlive the result. The reserve counts bytes, an
// upper bound when characters take several: "aé" has three bytes but gives two views, of one and
// two bytes.
std::vector<std::string_view> split_chars(std::string_view text) {
    std::vector<std::string_view> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t n = util::decode_utf8_at(text, i, c);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

Value get_attr(const Value& obj, std::string_view name) {
    switch (obj.kind()) {
        case Kind::Map: {
            // Map entries come before methods, so a key with the name of a method hides that
            // method under both obj.name and obj["name"].
            if (const Value* v = obj.as_map().find(name)) return *v;
            if (auto m = bound_method(obj, name)) return *m;
            return Value::undefined_because("'dict object' has no attribute '" + std::string(name) + "'");
        }
        case Kind::String:
            if (auto m = bound_method(obj, name)) return *m;
            return Value::undefined_because("'str object' has no attribute '" + std::string(name) + "'");
        case Kind::List: {
            const auto& data = obj.as_list();
            // A list with field names answers to them before its methods. The loop stops at the
            // shorter of the two vectors, so a surplus name does not read past the items.
            if (data.field_names) {
                const auto& names = *data.field_names;
                for (std::size_t i = 0; i < names.size() && i < data.items.size(); ++i)
                    if (names[i] == name) return data.items[i];
            }
            if (auto m = bound_method(obj, name)) return *m;
            return Value::undefined_because("'list object' has no attribute '" + std::string(name) + "'");
        }
        case Kind::Object: {
            Value v = obj.as_object().get_attr(name);
            // An undefined result that already has a hint passes through unchanged, which lets an
            // object explain the failure itself; one without a hint gets the general message.
            if (v.is_undefined() && v.undefined_hint().empty())
                return Value::undefined_because("'" + std::string(obj.type_name()) + " object' has no attribute '" +
                                                std::string(name) + "'");
            return v;
        }
        default:
            return Value::undefined_because(fmt::format("'{} object' has no attribute '{}'", obj.type_name(), name));
    }
}

Value get_item(const Value& obj, const Value& key) {
    switch (obj.kind()) {
        case Kind::Map: {
            if (const Value* v = obj.as_map().find(key)) return *v;
            // A text key that is not in the map falls back to attribute lookup, so a subscript can
            // also reach a bound method. Other keys go straight to undefined.
            if (key.is_string()) return get_attr(obj, key.as_string());
            return Value::undefined_because("'dict object' has no key " + key.to_display());
        }
        case Kind::List: {
            if (key.is_string()) return get_attr(obj, key.as_string());
            const auto& items = obj.as_list().items;
            auto idx = as_index(key);
            // Floats are refused even when as_index accepts them, so items[1.0] is undefined while
            // items[true] reads item 1. A negative index counts from the end: with three items -1
            // becomes 2, and -4 becomes -1 and stays out of range.
            if (idx && !key.is_float()) {
                Int i = *idx;
                if (i < 0) i += static_cast<Int>(items.size());
                if (i >= 0 && i < static_cast<Int>(items.size())) return items[static_cast<std::size_t>(i)];
            }
            return Value::undefined_because("list index " + key.to_display() + " out of range");
        }
        case Kind::String: {
            if (key.is_string()) return get_attr(obj, key.as_string());
            auto idx = as_index(key);
            if (idx && !key.is_float()) {
                const std::string& text = obj.as_string();
                Int i = *idx;
                if (i < 0) i += static_cast<Int>(util::utf8_length(text));
                // Characters vary in byte length, so the text is walked from the start while i
                // counts down to the wanted one. For "héy"[-1], i starts at 2, and h and é move
                // pos to 3, where y is found. An index still negative skips the loop.
                for (std::size_t pos = 0; i >= 0 && pos < text.size(); --i) {
                    char32_t c;
                    const std::size_t n = util::decode_utf8_at(text, pos, c);
                    if (i == 0) return Value(text.substr(pos, n));
                    pos += n;
                }
            }
            return Value::undefined_because("string index " + key.to_display() + " out of range");
        }
        case Kind::Object:
            if (key.is_string()) return get_attr(obj, key.as_string());
            return Value::undefined_because(fmt::format("'{} object' is not subscriptable", obj.type_name()));
        default:
            return Value::undefined_because(fmt::format("'{} object' has no item {}", obj.type_name(), key.to_display()));
    }
}

namespace {

// Python slice bounds for a sequence of length n.
Result<void, Error> slice_indices(std::size_t n, const Value& start, const Value& stop, const Value& step,
                                  std::vector<std::size_t>& out) {
    Int st = 1;
    // None and undefined leave dst empty, which later selects the default bound; false means the
    // value is no usable integer. Floats are refused even without a fraction.
    auto read = [](const Value& v, std::optional<Int>& dst) -> bool {
        if (v.is_none() || v.is_undefined()) return true;
        auto i = as_index(v);
        if (!i || v.is_float()) return false;
        dst = *i;
        return true;
    };
    std::optional<Int> a, b, s;
    if (!read(start, a) || !read(stop, b) || !read(step, s))
        return invalid("slice indices must be integers or none");
    if (s) st = *s;
    if (st == 0) return invalid("slice step cannot be zero");
    const Int len = static_cast<Int>(n);
    // Any step longer than the sequence takes one item; clamping keeps the
    // index arithmetic below from overflowing.
    if (st > len) st = len + 1;
    if (st < -len) st = -len - 1;
    // Brings a bound into 0..len for a forward step and -1..len-1 for a backward one. With len 5,
    // -2 becomes 3 and 9 becomes 5 going forward or 4 going backward.
    auto clamp = [&](std::optional<Int> v, Int dflt) -> Int {
        if (!v) return dflt;
        Int x = *v;
        if (x < 0) {
            x += len;
            if (x < 0) x = st < 0 ? -1 : 0;
        } else if (x >= len) {
            x = st < 0 ? len - 1 : len;
        }
        return x;
    };
    const Int lo = clamp(a, st < 0 ? len - 1 : 0);
    // The default stop of -1 means just before the first item and bypasses the adjustment for
    // negative bounds; an explicit -1 means the last item. With len 5 and step -1, omitted bounds
    // give 4, 3, 2, 1, 0.
    const Int hi = clamp(b, st < 0 ? -1 : len);
    if (st > 0) {
        for (Int i = lo; i < hi; i += st) out.push_back(static_cast<std::size_t>(i));
    } else {
        // The index must stay signed, since it may pass below zero before the test ends the loop:
        // from 4 by -2 it takes 4, 2, 0 and stops at -2.
        for (Int i = lo; i > hi; i += st) out.push_back(static_cast<std::size_t>(i));
    }
    return {};
}

}  // namespace

// Both kinds compute positions first and then gather by position, so reversed and stepped slices
// need no separate code. Slicing undefined is an error, whereas slicing none gives an undefined
// value with a hint.
Result<Value, Error> slice_value(const Value& obj, const Value& start, const Value& stop, const Value& step) {
    std::vector<std::size_t> idx;
    if (obj.is_list()) {
        const auto& items = obj.as_list().items;
        auto r = slice_indices(items.size(), start, stop, step, idx);
        if (!r) return Err{std::move(r.error())};
        std::vector<Value> out;
        out.reserve(idx.size());
        for (auto i : idx) out.push_back(items[i]);
        return Value::list(std::move(out));
    }
    if (obj.is_string()) {
        // Slicing works on whole characters, so a multi-byte character is not cut. The views refer
        // to the text inside obj, which stays in place during the call.
        auto chars = split_chars(obj.as_string());
        auto r = slice_indices(chars.size(), start, stop, step, idx);
        if (!r) return Err{std::move(r.error())};
        std::string out;
        for (auto i : idx) out += chars[i];
        return Value(std::move(out));
    }
    if (obj.is_undefined()) return Err{undefined_error(obj)};
    if (obj.is_none()) return Value::undefined_because("'none' is not subscriptable");
    return invalid(fmt::format("'{}' object cannot be sliced", obj.type_name()));
}

// A list is read through ptr_, while map keys and characters are gathered in owned_. Undefined
// fills neither, so get() returns the empty owned_ and a loop over it runs zero times.
Result<Items, Error> Items::of(const Value& v) {
    Items it;
    switch (v.kind()) {
        case Kind::Undefined: return it;
        case Kind::List:
            it.keep_ = v;
            // Points into the kept value, not into v, so the caller's v may go away while the
            // items are still in use.
            it.ptr_ = &it.keep_.as_list().items;
            return it;
        case Kind::Map:
            it.owned_.reserve(v.as_map().items.size());
            for (const auto& [k, val] : v.as_map().items) it.owned_.push_back(k);
            return it;
        case Kind::String: {
            // Counts the characters before splitting, because each one becomes a Value of its own,
            // which takes far more memory than the text.
            if (util::utf8_length(v.as_string()) > kMaxSequenceItems)
                return Err{make_error(ErrorKind::InvalidOperation, "text too long to iterate (more than " +
                                                                       std::to_string(kMaxSequenceItems) + " characters)")};
            for (auto c : split_chars(v.as_string())) it.owned_.emplace_back(std::string(c));
            return it;
        }
        default:
            return Err{make_error(ErrorKind::NotIterable,
                                  fmt::format("'{}' object is not iterable", v.type_name()))};
    }
}

}  // namespace corvane::jinja::detail
