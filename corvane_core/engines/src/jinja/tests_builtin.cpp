// The engine's own tests (`x is defined`, `x is divisibleby(3)`, ...).
#include <cmath>

#include "builtin_util.hpp"
#include "corvane/util/unicode.hpp"

namespace corvane::jinja::detail {

namespace {

// Wraps a plain predicate as a test that rejects arguments. The lambda keeps name as a bare
// pointer, so it must outlive the registered test; the callers here pass string literals.
template <class F>
TestFn unary(const char* name, F f) {
    return [name, f](State&, const Value& v, Args& args) -> Result<bool, Error> {
        if (auto r = check_max_args(args, 0, name); !r) return Err{r.error()};
        return f(v);
    };
}

// Builds one test per operator, with the tested value on the left: `x is lt(5)` evaluates x < 5.
TestFn comparison(const char* name, Op op) {
    return [name, op](State&, const Value& v, Args& args) -> Result<bool, Error> {
        const Value* a[1];
        // a[0] may be read only after bind_args has succeeded.
        if (auto r = bind_args(args, {"other"}, a, 1, name); !r) return Err{r.error()};
        return compare_op(op, v, *a[0]);
    };
}

Result<bool, Error> parity(const Value& v, bool odd) {
    if (v.is_int() || v.is_bool()) {
        // Booleans count as 0 and 1, so true is odd. Comparing the remainder with 0 instead of 1
        // also covers negatives, since -3 % 2 is -1 in C++.
        const Int i = v.is_bool() ? Int(v.as_bool()) : v.as_int();
        return ((i % 2) != 0) == odd;
    }
    // fmod keeps the sign of its first operand, so without fabs -3.0 would give -1.0 and not be
    // found odd.
    if (v.is_float()) return (std::fmod(std::fabs(v.as_float()), 2.0) == 1.0) == odd;
    return bad_arg("odd/even need a number, not " + std::string(v.type_name()));
}

// One character of the opposite case settles the answer as false. Other values are tested by their
// display text, so none passes `lower` through the text "none".
Result<bool, Error> text_case(const Value& v, bool lower) {
    const std::string s = v.to_display();
    bool cased = false;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        i += util::decode_utf8_at(s, i, c);
        if (lower ? util::is_unicode_upper(c) : util::is_unicode_lower(c)) return false;
        if (util::is_unicode_cased(c)) cased = true;
    }
    // Text without any cased character is neither lower nor upper: "abc1" is lower, but "123" and
    // empty text fail both tests.
    return cased;
}

// Compares the display texts of both values byte by byte, so the number 123 starts with 12. An
// empty prefix or suffix matches any text.
Result<bool, Error> affix(const Value& v, Args& args, bool prefix) {
    const Value* a[1];
    if (auto r = bind_args(args, {prefix ? "prefix" : "suffix"}, a, 1, prefix ? "startingwith" : "endingwith"); !r)
        return Err{r.error()};
    const std::string s = v.to_display();
    const std::string p = a[0]->to_display();
    // Must come before the subtraction below, which would wrap around for a longer suffix. For
    // "report" and "ort" the comparison starts at 6 - 3 = 3.
    if (p.size() > s.size()) return false;
    return prefix ? s.compare(0, p.size(), p) == 0 : s.compare(s.size() - p.size(), p.size(), p) == 0;
}

}  // namespace

void register_builtin_tests(Registry& r) {
    test(r, "defined", unary("defined", [](const Value& v) { return !v.is_undefined(); }));
    test(r, "undefined", unary("undefined", [](const Value& v) { return v.is_undefined(); }));
    test(r, "none", unary("none", [](const Value& v) { return v.is_none(); }));
    test(r, "boolean", unary("boolean", [](const Value& v) { return v.is_bool(); }));
    // Checks for the boolean itself, not for truthiness: 1 is neither `true` nor `false`.
    test(r, "true", unary("true", [](const Value& v) { return v.is_bool() && v.as_bool(); }));
    test(r, "false", unary("false", [](const Value& v) { return v.is_bool() && !v.as_bool(); }));
    // Booleans pass as numbers here, but the `integer` test below refuses them.
    test(r, "number", unary("number", [](const Value& v) { return v.is_number() || v.is_bool(); }));
    test(r, "integer", unary("integer", [](const Value& v) { return v.is_int(); }));
    test(r, "float", unary("float", [](const Value& v) { return v.is_float(); }));
    test(r, "string", unary("string", [](const Value& v) { return v.is_string(); }));
    test(r, "sequence", unary("sequence", [](const Value& v) { return v.is_string() || v.is_list() || v.is_map(); }));
    test(r, "mapping", unary("mapping", [](const Value& v) { return v.is_map(); }));
    // Undefined counts as iterable although it is not a sequence.
    test(r, "iterable", unary("iterable", [](const Value& v) {
             return v.is_string() || v.is_list() || v.is_map() || v.is_undefined();
         }));
    test(r, "callable",
         unary("callable", [](const Value& v) { return v.is_object() && v.as_object().is_callable(); }));
    test(r, "escaped", unary("escaped", [](const Value& v) { return v.is_safe(); }));
    test(r, "odd", [](State&, const Value& v, Args& args) -> Result<bool, Error> {
        if (auto c = check_max_args(args, 0, "odd"); !c) return Err{c.error()};
        return parity(v, true);
    });
    test(r, "even", [](State&, const Value& v, Args& args) -> Result<bool, Error> {
        if (auto c = check_max_args(args, 0, "even"); !c) return Err{c.error()};
        return parity(v, false);
    });
    test(r, "lower", [](State&, const Value& v, Args& args) -> Result<bool, Error> {
        if (auto c = check_max_args(args, 0, "lower"); !c) return Err{c.error()};
        return text_case(v, true);
    });
    test(r, "upper", [](State&, const Value& v, Args& args) -> Result<bool, Error> {
        if (auto c = check_max_args(args, 0, "upper"); !c) return Err{c.error()};
        return text_case(v, false);
    });
    test(r, "divisibleby", [](State&, const Value& v, Args& args) -> Result<bool, Error> {
        const Value* a[1];
        if (auto c = bind_args(args, {"num"}, a, 1, "divisibleby"); !c) return Err{c.error()};
        // The modulo rules and their errors come from binary_op, so a failed operation is reported
        // and not turned into false.
        auto m = binary_op(Op::Mod, v, *a[0]);
        if (!m) return Err{m.error()};
        // values_equal compares across number kinds, so a remainder of 0.0 also counts as zero.
        return values_equal(*m, Value(Int(0)));
    });
    test(r, "in", [](State&, const Value& v, Args& args) -> Result<bool, Error> {
        const Value* a[1];
        if (auto c = bind_args(args, {"seq"}, a, 1, "in"); !c) return Err{c.error()};
        // The operands swap places: the argument is the container and the tested value is what is
        // looked for.
        return contains(*a[0], v);
    });
    // Each spelling gets its own test object, so an argument error names the spelling that the
    // template used.
    for (const char* n : {"eq", "==", "equalto"}) test(r, n, comparison(n, Op::Eq));
    for (const char* n : {"ne", "!="}) test(r, n, comparison(n, Op::Ne));
    for (const char* n : {"lt", "<", "lessthan"}) test(r, n, comparison(n, Op::Lt));
    for (const char* n : {"le", "<="}) test(r, n, comparison(n, Op::Le));
    for (const char* n : {"gt", ">", "greaterthan"}) test(r, n, comparison(n, Op::Gt));
    for (const char* n : {"ge", ">="}) test(r, n, comparison(n, Op::Ge));
    test(r, "startingwith", [](State&, const Value& v, Args& args) { return affix(v, args, true); });
    test(r, "endingwith", [](State&, const Value& v, Args& args) { return affix(v, args, false); });
    test(r, "sameas", [](State&, const Value& v, Args& args) -> Result<bool, Error> {
        const Value* a[1];
        if (auto c = bind_args(args, {"other"}, a, 1, "sameas"); !c) return Err{c.error()};
        const Value& o = *a[0];
        // Kinds must match first, so 1 is not the same as 1.0 even though values_equal treats them
        // as equal.
        if (v.kind() != o.kind()) return false;
        switch (v.kind()) {
            case Kind::Undefined:
            case Kind::None: return true;
            case Kind::Bool: return v.as_bool() == o.as_bool();
            case Kind::Int: return v.as_int() == o.as_int();
            case Kind::Float: return v.as_float() == o.as_float();
            // Strings, lists, maps and objects are the same only if they share one payload; two
            // equal lists built separately are not.
            default: return v.payload() == o.payload();
        }
    });
    test(r, "filter", [](State& st, const Value& v, Args& args) -> Result<bool, Error> {
        if (auto c = check_max_args(args, 0, "filter"); !c) return Err{c.error()};
        // The name is looked up in the environment of the running render. A value that is not a
        // string gives false, not an error.
        return v.is_string() && st.environment().find_filter(v.as_string()) != nullptr;
    });
    test(r, "test", [](State& st, const Value& v, Args& args) -> Result<bool, Error> {
        if (auto c = check_max_args(args, 0, "test"); !c) return Err{c.error()};
        return v.is_string() && st.environment().find_test(v.as_string()) != nullptr;
    });
}

}  // namespace corvane::jinja::detail
