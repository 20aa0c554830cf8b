// Built-in operators on values.
#include <chrono>
#include <cmath>
#include <limits>

#include "interp.hpp"
#include "lexer.hpp"

namespace corvane::rhai {

using script::Range;
using script::Timestamp;
using script::Unit;

// Neg and Plus share their text with Sub and Add, so an error about a unary minus names `-` just
// as a failed subtraction does. An operator without a text, such as Op::None, gives `?`.
const char* op_text(Op op) {
    switch (op) {
        case Op::Add: return "+";
        case Op::Sub: return "-";
        case Op::Mul: return "*";
        case Op::Div: return "/";
        case Op::Mod: return "%";
        case Op::Pow: return "**";
        case Op::Shl: return "<<";
        case Op::Shr: return ">>";
        case Op::BitAnd: return "&";
        case Op::BitOr: return "|";
        case Op::BitXor: return "^";
        case Op::Eq: return "==";
        case Op::Ne: return "!=";
        case Op::Lt: return "<";
        case Op::Le: return "<=";
        case Op::Gt: return ">";
        case Op::Ge: return ">=";
        case Op::In: return "in";
        case Op::NotIn: return "!in";
        case Op::Range: return "..";
        case Op::RangeIncl: return "..=";
        case Op::Neg: return "-";
        case Op::Plus: return "+";
        case Op::Not: return "!";
        default: return "?";
    }
}

namespace {

// Raises the not-found error under the operator's symbol with both operands as its arguments. The
// casts are needed because raise_not_found takes an array of non-const pointers.
[[noreturn]] void no_op(Op op, const Value& a, const Value& b, Position pos) {
    Value* args[2] = {const_cast<Value*>(&a), const_cast<Value*>(&b)};
    raise_not_found(op_text(op), args, pos);
}

[[noreturn]] void overflow(Position pos) { raise(ErrorKind::ArithmeticOverflow, "Arithmetic overflow", pos); }

// Add, subtract, multiply and power raise when the result leaves the 64-bit range instead of
// wrapping; a left shift drops the high bits without an error.
Value int_op(Op op, std::int64_t x, std::int64_t y, Position pos) {
    std::int64_t r = 0;
    switch (op) {
        case Op::Add: if (__builtin_add_overflow(x, y, &r)) overflow(pos); return Value(r);
        case Op::Sub: if (__builtin_sub_overflow(x, y, &r)) overflow(pos); return Value(r);
        case Op::Mul: if (__builtin_mul_overflow(x, y, &r)) overflow(pos); return Value(r);
        case Op::Div:
            if (y == 0) raise(ErrorKind::DivisionByZero, "Division by zero", pos);
            // The smallest integer divided by -1 would be 2^63, one above the largest, and C++
            // leaves that division undefined.
            if (x == std::numeric_limits<std::int64_t>::min() && y == -1) overflow(pos);
            return Value(x / y);
        case Op::Mod:
            if (y == 0) raise(ErrorKind::DivisionByZero, "Division by zero", pos);
            // The remainder by -1 is 0 for every integer. Answering directly avoids the smallest
            // integer % -1, which is undefined in C++ even though its result would fit.
            if (y == -1) return Value(std::int64_t{0});
            return Value(x % y);
        // Works through the bits of the exponent from the lowest. For 3 ** 5 (binary 101) result
        // takes 3, base becomes 9 and then 81, and result takes 81, giving 243. A zero exponent
        // skips the loop, so 0 ** 0 is 1.
        case Op::Pow: {
            if (y < 0) raise(ErrorKind::ArithmeticOverflow, "Arithmetic overflow", pos);
            std::int64_t result = 1, base = x;
            std::int64_t e = y;
            while (e > 0) {
                if (e & 1)
                    if (__builtin_mul_overflow(result, base, &result)) overflow(pos);
                e >>= 1;
                // Squares only while exponent bits remain. Without that test 2 ** 32 would fail:
                // after its last bit is used, base is 2^32 and squaring it once more overflows.
                if (e > 0 && __builtin_mul_overflow(base, base, &base)) overflow(pos);
            }
            return Value(result);
        }
        case Op::Shl:
        case Op::Shr: {
            bool left = op == Op::Shl;
            // A negative count shifts the other way: 8 << -2 becomes 8 >> 2, which is 2. The
            // smallest integer is refused first because it cannot be negated.
            if (y < 0) {
                if (y == std::numeric_limits<std::int64_t>::min()) overflow(pos);
                y = -y;
                left = !left;
            }
            // Shifting a 64-bit value by 64 or more is undefined in C++, so 63 is the largest
            // count let through.
            if (y >= 64) overflow(pos);
            // Shifting as unsigned keeps bits that reach or pass the sign bit from being
            // undefined: 1 << 63 gives the smallest integer.
            if (left) return Value(static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << y));
            return Value(x >> y);
        }
        case Op::BitAnd: return Value(x & y);
        case Op::BitOr: return Value(x | y);
        case Op::BitXor: return Value(x ^ y);
        case Op::Eq: return Value(x == y);
        case Op::Ne: return Value(x != y);
        case Op::Lt: return Value(x < y);
        case Op::Le: return Value(x <= y);
        case Op::Gt: return Value(x > y);
        case Op::Ge: return Value(x >= y);
        case Op::Range: return Value(Range{x, y, false});
        case Op::RangeIncl: return Value(Range{x, y, true});
        default: no_op(op, Value(x), Value(y), pos);
    }
}

// x and y are the operands as doubles; a and b serve only the error, so that it reports the types
// the script used. Division by zero yields an infinity or NaN here, where int_op raises.
Value float_op(Op op, double x, double y, const Value& a, const Value& b, Position pos) {
    switch (op) {
        case Op::Add: return Value(x + y);
        case Op::Sub: return Value(x - y);
        case Op::Mul: return Value(x * y);
        case Op::Div: return Value(x / y);
        case Op::Mod: return Value(std::fmod(x, y));
        case Op::Pow: return Value(std::pow(x, y));
        case Op::Eq: return Value(x == y);
        case Op::Ne: return Value(x != y);
        case Op::Lt: return Value(x < y);
        case Op::Le: return Value(x <= y);
        case Op::Gt: return Value(x > y);
        case Op::Ge: return Value(x >= y);
        default: no_op(op, a, b, pos);
    }
}

// Needs both sides to have one type. binary_op checks is_compare before coming here, so the
// default branch is not reached from there.
template <class T>
Value compare(Op op, const T& x, const T& y) {
    switch (op) {
        case Op::Lt: return Value(x < y);
        case Op::Le: return Value(x <= y);
        case Op::Gt: return Value(x > y);
        case Op::Ge: return Value(x >= y);
        default: return Value(false);
    }
}

bool is_compare(Op op) { return op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge; }

// Lets a character stand in as a one-character string for substring search, map lookup and
// ordering against strings.
std::string char_text(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

}  // namespace

// The container's type decides the meaning of membership: an equal element, a substring, a key, a
// number within bounds or a byte value. A pair that fits none of these, such as an integer in a
// string, raises not-found for `contains`, container first, instead of answering false.
bool value_in(const Value& item0, const Value& c, Position pos) {
    const Value& item = flatten_shared(item0);
    if (auto* a = c.as<Value::Array>()) {
        for (const auto& e : *a)
            if (values_equal(e, item)) return true;
        return false;
    }
    if (auto* s = c.as<std::string>()) {
        // The empty string counts as contained in every string, since find returns 0 for it.
        if (auto* t = item.as<std::string>()) return s->find(*t) != std::string::npos;
        if (auto* ch = item.as<char32_t>()) return s->find(char_text(*ch)) != std::string::npos;
    }
    if (auto* m = c.as<Value::Map>()) {
        if (auto* t = item.as<std::string>()) return m->count(*t) > 0;
        if (auto* ch = item.as<char32_t>()) return m->count(char_text(*ch)) > 0;
    }
    if (auto* r = c.as<Range>()) {
        // The start belongs to the range, the end only if it is inclusive: 5 is in 1..=5 but not
        // in 1..5. A range whose end lies below its start contains nothing.
        if (auto* i = item.as<std::int64_t>()) return *i >= r->start && (r->inclusive ? *i <= r->end : *i < r->end);
    }
    if (auto* b = c.as<Value::Blob>()) {
        if (auto* i = item.as<std::int64_t>()) {
            // Bytes are widened for the comparison, so 300 or -1 matches nothing rather than
            // wrapping into the byte range.
            for (auto x : *b)
                if (x == *i) return true;
            return false;
        }
    }
    Value* args[2] = {const_cast<Value*>(&c), const_cast<Value*>(&item)};
    raise_not_found("contains", args, pos);
}

// x is written only once the operation has succeeded, so an overflow raises with x unchanged.
// False means the operator is not handled here, as with division, modulo, power and shifts, and x
// is untouched too.
bool int_compound(Op op, std::int64_t& x, std::int64_t y, Position pos) {
    std::int64_t r = 0;
    switch (op) {
        case Op::Add: if (__builtin_add_overflow(x, y, &r)) overflow(pos); break;
        case Op::Sub: if (__builtin_sub_overflow(x, y, &r)) overflow(pos); break;
        case Op::Mul: if (__builtin_mul_overflow(x, y, &r)) overflow(pos); break;
        case Op::BitAnd: r = x & y; break;
        case Op::BitOr: r = x | y; break;
        case Op::BitXor: r = x ^ y; break;
        default: return false;
    }
    x = r;
    return true;
}

// The return value says whether op is a comparison at all; the answer goes to out, which keeps its
// old value when this returns false.
bool int_compare(Op op, std::int64_t x, std::int64_t y, bool& out) {
    switch (op) {
        case Op::Eq: out = x == y; return true;
        case Op::Ne: out = x != y; return true;
        case Op::Lt: out = x < y; return true;
        case Op::Le: out = x <= y; return true;
        case Op::Gt: out = x > y; return true;
        case Op::Ge: out = x >= y; return true;
        default: return false;
    }
}

// The order of the tests matters. Numbers come before the general equality test, so 1 == 1.0 is
// compared as doubles and is true. The indexes are positions in the value's variant: 1 bool, 2
// integer, 3 float, 4 character, 5 string, 10 timestamp; reordering the variant would break them.
Value binary_op(Op op, const Value& a, const Value& b, Position pos) {
    const auto& x = a.get();
    const auto& y = b.get();
    // the common case first
    if (x.index() == 2 && y.index() == 2) return int_op(op, std::get<std::int64_t>(x), std::get<std::int64_t>(y), pos);
    if (op == Op::In) return Value(value_in(a, b, pos));
    if (op == Op::NotIn) return Value(!value_in(a, b, pos));
    bool xnum = x.index() == 2 || x.index() == 3;
    bool ynum = y.index() == 2 || y.index() == 3;
    if (xnum && ynum) {
        // Mixed pairs are computed as doubles, which represent every integer only up to 2^53; a
        // larger one may be rounded first.
        double dx = x.index() == 2 ? static_cast<double>(std::get<std::int64_t>(x)) : std::get<double>(x);
        double dy = y.index() == 2 ? static_cast<double>(std::get<std::int64_t>(y)) : std::get<double>(y);
        return float_op(op, dx, dy, a, b, pos);
    }
    if (op == Op::Eq) return Value(values_equal(a, b));
    if (op == Op::Ne) return Value(!values_equal(a, b));
    // string building
    if (op == Op::Add) {
        // A string on either side makes this a concatenation, with the other side entering as its
        // display text. Two characters also join into a string.
        if (auto* s = a.as<std::string>()) {
            if (auto* t = b.as<std::string>()) return Value(*s + *t);
            return Value(*s + to_display(b));
        }
        if (auto* t = b.as<std::string>()) return Value(to_display(a) + *t);
        if (a.is<char32_t>() && b.is<char32_t>()) return Value(to_display(a) + to_display(b));
        if (auto* p = a.as<Value::Array>()) {
            if (auto* q = b.as<Value::Array>()) {
                Value::Array r = *p;
                r.insert(r.end(), q->begin(), q->end());
                return Value(std::move(r));
            }
        }
        if (auto* p = a.as<Value::Map>()) {
            if (auto* q = b.as<Value::Map>()) {
                Value::Map r = *p;
                // For a key in both maps the right operand's value wins. Neither operand changes,
                // since r is a copy.
                for (const auto& [k, v] : *q) r.insert_or_assign(k, v);
                return Value(std::move(r));
            }
        }
        if (auto* p = a.as<Value::Blob>()) {
            if (auto* q = b.as<Value::Blob>()) {
                Value::Blob r = *p;
                r.insert(r.end(), q->begin(), q->end());
                return Value(std::move(r));
            }
        }
    }
    if (op == Op::Sub) {
        // The difference is a float in seconds, negative when the left timestamp is the earlier
        // one.
        if (auto* p = a.as<Timestamp>())
            if (auto* q = b.as<Timestamp>()) return Value(std::chrono::duration<double>(p->at - q->at).count());
    }
    // Two values of the same type must have an order, so [1] < [2] raises. Values of different
    // types give false for all four operators, except a character against a string, which compare
    // as text.
    if (is_compare(op)) {
        if (x.index() == y.index()) {
            switch (x.index()) {
                case 1: return compare(op, std::get<bool>(x), std::get<bool>(y));
                case 4: return compare(op, std::get<char32_t>(x), std::get<char32_t>(y));
                case 5: return compare(op, std::get<std::string>(x), std::get<std::string>(y));
                case 10: return compare(op, std::get<Timestamp>(x).at, std::get<Timestamp>(y).at);
                default: no_op(op, a, b, pos);
            }
        }
        if (x.index() == 4 && y.index() == 5) return compare(op, char_text(std::get<char32_t>(x)), std::get<std::string>(y));
        if (x.index() == 5 && y.index() == 4) return compare(op, std::get<std::string>(x), char_text(std::get<char32_t>(y)));
        return Value(false);
    }
    // These do not short-circuit: both operands have been evaluated by the time they arrive.
    if (x.index() == 1 && y.index() == 1) {
        bool p = std::get<bool>(x), q = std::get<bool>(y);
        if (op == Op::BitAnd) return Value(p && q);
        if (op == Op::BitOr) return Value(p || q);
        if (op == Op::BitXor) return Value(p != q);
    }
    no_op(op, a, b, pos);
}

// `!` accepts only a boolean; there is no conversion to truth, so !0 raises.
Value unary_op(Op op, const Value& a, Position pos) {
    if (op == Op::Not) {
        if (auto* b = a.as<bool>()) return Value(!*b);
        Value* args[1] = {const_cast<Value*>(&a)};
        raise_not_found("!", args, pos);
    }
    if (auto* i = a.as<std::int64_t>()) {
        if (op == Op::Plus) return a;
        // The smallest integer has no positive counterpart in 64 bits.
        if (*i == std::numeric_limits<std::int64_t>::min()) overflow(pos);
        return Value(-*i);
    }
    if (auto* d = a.as<double>()) return op == Op::Plus ? a : Value(-*d);
    Value* args[1] = {const_cast<Value*>(&a)};
    raise_not_found(op_text(op), args, pos);
}

// Grows a itself, which spares the copy of the left side that binary_op makes. False means a was
// not changed and the caller has to get the result another way.
bool compound_in_place(Op op, Value& a, const Value& b) {
    if (op != Op::Add) return false;
    if (auto* s = a.as<std::string>()) {
        if (auto* t = b.as<std::string>()) *s += *t;
        else *s += to_display(b);
        return true;
    }
    // A right side that is not an array is appended as one element: [1] += 2 gives [1, 2], whereas
    // [1] + 2 raises in binary_op.
    if (auto* arr = a.as<Value::Array>()) {
        if (auto* other = b.as<Value::Array>()) arr->insert(arr->end(), other->begin(), other->end());
        else arr->push_back(b);
        return true;
    }
    if (auto* m = a.as<Value::Map>()) {
        if (auto* other = b.as<Value::Map>()) {
            for (const auto& [k, v] : *other) m->insert_or_assign(k, v);
            return true;
        }
        return false;
    }
    if (auto* bl = a.as<Value::Blob>()) {
        if (auto* other = b.as<Value::Blob>()) {
            bl->insert(bl->end(), other->begin(), other->end());
            return true;
        }
        if (auto* i = b.as<std::int64_t>()) {
            // Keeps the low eight bits: 300 is stored as 44 and -1 as 255.
            bl->push_back(static_cast<std::uint8_t>(*i & 0xFF));
            return true;
        }
    }
    return false;
}

}  // namespace corvane::rhai
