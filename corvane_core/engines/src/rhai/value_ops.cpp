/*
 * Prints script values, compares them and converts them to and from JSON, mostly by switching on
 * the index of the value's variant. The recursive walks carry a stack limit fetched at the public
 * entry point, and each gives up in its own way once it is reached: printing writes dots,
 * comparison answers false, reading JSON yields unit and writing JSON returns an error. The two
 * JSON directions unwind with private exception types that their entry points catch. Printing and
 * comparison look through shared cells, while JSON output accepts a cell only as the outermost
 * value.
 */
#include "corvane/rhai/value_ops.hpp"

#include <charconv>
#include <cmath>

#include "corvane/util/json_parse.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/util/utf8.hpp"
#include "lexer.hpp"
#include "corvane/platform/stack_guard.hpp"

namespace corvane::rhai {

using script::FnPtr;
using script::HostInt;
using script::HostObject;
using script::Range;
using script::Shared;
using script::Timestamp;
using script::Unit;
namespace util = corvane::util;

// Follows a chain of cells to the first value that is not one. A handle without a cell ends the
// walk and is returned itself, so callers can still meet a Shared here. The reference may point
// into a cell and is then good only while that cell lives.
const Value& flatten_shared(const Value& v) {
    const Value* p = &v;
    while (auto* s = p->as<Shared>()) {
        if (!s->cell) break;
        p = &s->cell->value;
    }
    return *p;
}

// Assigning through the result replaces what the cell holds, not the handle in `v`, so the other
// holders of the cell see the change.
Value& flatten_shared(Value& v) {
    Value* p = &v;
    while (auto* s = p->as<Shared>()) {
        if (!s->cell) break;
        p = &s->cell->value;
    }
    return *p;
}

// The numbers are positions in the variant's list of alternatives, as in the other switches here,
// so reordering that list means changing them all. Host integers (11) and host objects (12) fall
// to Custom. A shared handle reports Shared, not the kind of its content.
ValueKind kind_of(const Value& v) {
    switch (v.get().index()) {
        case 0: return ValueKind::Unit;
        case 1: return ValueKind::Bool;
        case 2: return ValueKind::Int;
        case 3: return ValueKind::Float;
        case 4: return ValueKind::Char;
        case 5: return ValueKind::String;
        case 6: return ValueKind::Array;
        case 7: return ValueKind::Blob;
        case 8: return ValueKind::Map;
        case 9: return ValueKind::FnPtr;
        case 10: return ValueKind::Timestamp;
        case 13: return ValueKind::Range;
        case 14: return ValueKind::Shared;
        default: return ValueKind::Custom;
    }
}

std::string type_name(const Value& v) { return flatten_shared(v).type_name(); }

// The shortest digits that read back as the same double are used, in plain notation from 1e-5 up
// to but not including 1e15 and with an exponent outside that range. So 0.00001 stays as it is,
// while 1e15 prints as 1e15.
std::string format_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    double a = std::fabs(d);
    // Zero lies below the lower bound and needs its own test to stay in plain notation. The bounds
    // also keep the text short enough for the buffer.
    if (a == 0 || (a >= 1e-5 && a < 1e15)) {
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        std::string s(buf, p);
        // A whole number gets a fraction so that it still reads as a float: 3.0 comes back from
        // to_chars as 3 and prints as 3.0.
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, p);
    auto e = s.find('e');
    if (e == std::string::npos) return s;
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = false;
    // to_chars writes a sign and at least two exponent digits. Dropping the plus and the leading
    // zeros turns 1e+20 into 1e20 and 1.5e-07 into 1.5e-7.
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
        neg = exp[0] == '-';
        exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (neg ? "-" : "") + exp;
}

namespace {

// Works byte by byte on unsigned values, so the bytes of a multi-byte UTF-8 character are not
// mistaken for control characters and pass through unchanged. Only the quote in use is escaped: an
// apostrophe inside a double-quoted string stays bare.
void escape_into(std::string& out, std::string_view s, char quote) {
    for (unsigned char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c == static_cast<unsigned char>(quote)) {
                    out.push_back('\\');
                    out.push_back(static_cast<char>(c));
                } else if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
}

void write(std::string& out, const Value& v, bool debug, std::uintptr_t limit);

// Elements are written in debug form even when the container itself is displayed, so an array
// holding the string a displays as ["a"]. The stack is checked once per level, before descending.
void write_nested(std::string& out, const Value& v, std::uintptr_t limit) {
    if (platform::stack_exhausted(limit)) {
        out += "...";
        return;
    }
    write(out, v, true, limit);
}

void write(std::string& out, const Value& v, bool debug, std::uintptr_t limit) {
    const auto& var = v.get();
    switch (var.index()) {
        // Unit displays as nothing by itself but as () inside an array or map, where debug form
        // applies.
        case 0: if (debug) out += "()"; return;
        case 1: out += std::get<bool>(var) ? "true" : "false"; return;
        case 2: out += std::to_string(std::get<std::int64_t>(var)); return;
        case 3: out += format_float(std::get<double>(var)); return;
        case 4: {
            std::string s;
            append_utf8(s, std::get<char32_t>(var));
            if (!debug) { out += s; return; }
            out.push_back('\'');
            escape_into(out, s, '\'');
            out.push_back('\'');
            return;
        }
        case 5: {
            const auto& s = std::get<std::string>(var);
            if (!debug) { out += s; return; }
            out.push_back('"');
            escape_into(out, s, '"');
            out.push_back('"');
            return;
        }
        case 6: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : std::get<Value::Array>(var)) {
                if (!first) out += ", ";
                first = false;
                write_nested(out, e, limit);
            }
            out.push_back(']');
            return;
        }
        case 7: {
            // Blob bytes are written as two hex digits each with no separator: 1 and 255 give
            // [01ff].
            static constexpr char hex[] = "0123456789abcdef";
            out.push_back('[');
            for (auto b : std::get<Value::Blob>(var)) {
                out.push_back(hex[b >> 4]);
                out.push_back(hex[b & 15]);
            }
            out.push_back(']');
            return;
        }
        case 8: {
            out += "#{";
            bool first = true;
            for (const auto& [k, e] : std::get<Value::Map>(var)) {
                if (!first) out += ", ";
                first = false;
                out.push_back('"');
                escape_into(out, k, '"');
                out += "\": ";
                write_nested(out, e, limit);
            }
            out.push_back('}');
            return;
        }
        case 9: {
            const auto& f = std::get<FnPtr>(var);
            if (f.name.starts_with("anon$")) out += "Fn(<closure>)";
            else out += "Fn(" + f.name + ")";
            return;
        }
        case 10: out += "<timestamp>"; return;
        case 11: out += util::to_string(std::get<HostInt>(var).value); return;
        case 12: out += std::get<HostObject>(var).type_name; return;
        case 13: {
            const auto& r = std::get<Range>(var);
            out += std::to_string(r.start) + (r.inclusive ? "..=" : "..") + std::to_string(r.end);
            return;
        }
        case 14: {
            const auto& s = std::get<Shared>(var);
            if (!s.cell) return;
            // This path calls write directly and so needs its own stack check. The debug flag is
            // passed on unchanged, which makes the cell invisible in the output.
            if (platform::stack_exhausted(limit)) { out += "..."; return; }
            write(out, s.cell->value, debug, limit);
            return;
        }
        default: return;
    }
}

}  // namespace

std::string to_display(const Value& v) {
    std::string out;
    write(out, v, false, platform::stack_limit_for_this_thread());
    return out;
}

std::string to_debug(const Value& v) {
    std::string out;
    write(out, v, true, platform::stack_limit_for_this_thread());
    return out;
}

namespace {

// Values of different types are equal only for an integer with a float and a character with a
// string; other mixed pairs are unequal. Cells are looked through on both sides at every level.
bool equal_impl(const Value& a0, const Value& b0, std::uintptr_t limit) {
    if (platform::stack_exhausted(limit)) return false;
    const Value& a = flatten_shared(a0);
    const Value& b = flatten_shared(b0);
    const auto& x = a.get();
    const auto& y = b.get();
    if (x.index() != y.index()) {
        // The integer is converted to double, so 3 equals 3.0. Above 2^53 that conversion rounds:
        // 9007199254740993 equals 9007199254740992.0.
        if (auto* i = std::get_if<std::int64_t>(&x); i && y.index() == 3) return static_cast<double>(*i) == std::get<double>(y);
        if (auto* d = std::get_if<double>(&x); d && y.index() == 2) return *d == static_cast<double>(std::get<std::int64_t>(y));
        auto char_str = [](const auto& c, const auto& s) {
            std::string t;
            append_utf8(t, std::get<char32_t>(c));
            return t == std::get<std::string>(s);
        };
        if (x.index() == 4 && y.index() == 5) return char_str(x, y);
        if (x.index() == 5 && y.index() == 4) return char_str(y, x);
        return false;
    }
    switch (x.index()) {
        case 6: {
            const auto& p = std::get<Value::Array>(x);
            const auto& q = std::get<Value::Array>(y);
            if (p.size() != q.size()) return false;
            // Elements go back through equal_impl instead of Value's own comparison, so the mixed
            // pairs count inside containers too: [1] equals [1.0].
            for (std::size_t i = 0; i < p.size(); ++i)
                if (!equal_impl(p[i], q[i], limit)) return false;
            return true;
        }
        case 8: {
            const auto& p = std::get<Value::Map>(x);
            const auto& q = std::get<Value::Map>(y);
            if (p.size() != q.size()) return false;
            // Walking both maps in step is enough only because maps with the same keys iterate in
            // the same order. The size check above keeps `j` from running past its end.
            auto i = p.begin();
            auto j = q.begin();
            for (; i != p.end(); ++i, ++j)
                if (i->first != j->first || !equal_impl(i->second, j->second, limit)) return false;
            return true;
        }
        default: return a == b;
    }
}

}  // namespace

bool values_equal(const Value& a, const Value& b) { return equal_impl(a, b, platform::stack_limit_for_this_thread()); }

namespace {

// Abandons a conversion from any depth; the json_to_value overloads turn it into unit.
struct TooDeep {};

// One body serves both the sorted and the ordered JSON type, which share the same value_t
// enumeration.
template <class J>
Value from_json(const J& j, std::uintptr_t limit) {
    if (platform::stack_exhausted(limit)) throw TooDeep{};
    switch (j.type()) {
        case nlohmann::json::value_t::null: return Value();
        case nlohmann::json::value_t::boolean: return Value(j.template get<bool>());
        case nlohmann::json::value_t::number_integer: return Value(j.template get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            auto u = j.template get<std::uint64_t>();
            // The library's parser stores non-negative integers as unsigned, so even 5 arrives
            // here. Up to 9223372036854775807 the value stays an integer; from 9223372036854775808
            // on it becomes a float and may lose low digits.
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
            return Value(static_cast<double>(u));
        }
        case nlohmann::json::value_t::number_float: return Value(j.template get<double>());
        case nlohmann::json::value_t::string: return Value(j.template get<std::string>());
        case nlohmann::json::value_t::array: {
            Value::Array a;
            a.reserve(j.size());
            for (const auto& e : j) a.push_back(from_json(e, limit));
            return Value(std::move(a));
        }
        case nlohmann::json::value_t::object: {
            Value::Map m;
            for (auto it = j.begin(); it != j.end(); ++it) m.emplace(it.key(), from_json(it.value(), limit));
            return Value(std::move(m));
        }
        default: return Value();
    }
}

// Carries the message out of the recursion to value_to_json or value_to_ordered_json, which return
// it as the error.
struct Unsupported {
    std::string text;
};

// JSON text must be UTF-8, but a script string may hold any bytes (from a
// blob, or from the source itself): malformed sequences become U+FFFD.
std::string json_text(const std::string& s) {
    if (util::is_valid_utf8(s)) return s;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = 0;
        i += util::decode_utf8_at(s, i, c);
        util::append_utf8(out, c);
    }
    return out;
}

// A value handed to the server nests within the bound of outside JSON:
// what the server does with it (copies, the library's writers) recurses
// once per level. `depth` counts the arrays and maps around `v0`.
template <class J>
J to_json(const Value& v0, std::uintptr_t limit, bool top, std::size_t depth = 0) {
    if (platform::stack_exhausted(limit)) throw Unsupported{"value nested too deeply"};
    const Value* vp = &v0;
    if (vp->is<Shared>()) {
        // An array kept in a cell that contains the same cell is refused at the inner handle, so
        // the walk cannot go round in circles.
        if (!top) throw Unsupported{"unsupported shared value"};
        vp = &flatten_shared(*vp);
    }
    const auto& x = vp->get();
    switch (x.index()) {
        case 0: return nullptr;
        case 1: return std::get<bool>(x);
        case 2: return std::get<std::int64_t>(x);
        case 3: {
            double d = std::get<double>(x);
            // JSON has no NaN or infinity, so both become null.
            if (!std::isfinite(d)) return nullptr;
            return d;
        }
        case 4: {
            std::string s;
            append_utf8(s, std::get<char32_t>(x));
            return s;
        }
        case 5: return json_text(std::get<std::string>(x));
        case 6: {
            // The outermost container has depth 0, so kMaxJsonDepth levels pass and the next is
            // refused even if it is empty. Scalars are not tested, since they add no level.
            if (depth >= kMaxJsonDepth) throw Unsupported{"value nested too deeply"};
            auto out = J::array();
            for (const auto& e : std::get<Value::Array>(x)) out.push_back(to_json<J>(e, limit, false, depth + 1));
            return out;
        }
        case 8: {
            if (depth >= kMaxJsonDepth) throw Unsupported{"value nested too deeply"};
            auto out = J::object();
            for (const auto& [k, e] : std::get<Value::Map>(x))
                out[json_text(k)] = to_json<J>(e, limit, false, depth + 1);
            return out;
        }
        // Blobs, function pointers, timestamps, ranges and host values end here, and one of them
        // anywhere inside fails the whole conversion.
        default: throw Unsupported{"unsupported type '" + vp->type_name() + "'"};
    }
}

}  // namespace

// Nesting too deep for the stack gives unit, the same result as a JSON null.
Value json_to_value(const nlohmann::json& j) {
    try {
        return from_json(j, platform::stack_limit_for_this_thread());
    } catch (TooDeep&) {
        return Value();
    }
}

Value json_to_value(const nlohmann::ordered_json& j) {
    try {
        return from_json(j, platform::stack_limit_for_this_thread());
    } catch (TooDeep&) {
        return Value();
    }
}

// Text that cannot be read also gives unit, so callers that must tell it from null have to parse
// it themselves.
Value json_to_value(std::string_view text) {
    auto j = read_json<nlohmann::json>(text);
    if (!j) return Value();
    return json_to_value(*j);
}

Result<nlohmann::json> value_to_json(const Value& v) {
    try {
        return to_json<nlohmann::json>(v, platform::stack_limit_for_this_thread(), true);
    } catch (Unsupported& u) {
        return Err{std::move(u.text)};
    }
}

// Object keys keep the order in which the script map iterates.
Result<nlohmann::ordered_json> value_to_ordered_json(const Value& v) {
    try {
        return to_json<nlohmann::ordered_json>(v, platform::stack_limit_for_this_thread(), true);
    } catch (Unsupported& u) {
        return Err{std::move(u.text)};
    }
}

// Function pointers and the kinds after them, shared handles included, give empty text. String
// content is quoted as it is, without escapes.
std::string describe_found(const Value& v) {
    const auto& x = v.get();
    switch (x.index()) {
        case 0: return "unit value";
        case 1: return std::string("boolean `") + (std::get<bool>(x) ? "true" : "false") + "`";
        case 2: return "integer `" + std::to_string(std::get<std::int64_t>(x)) + "`";
        case 3: return "floating point `" + format_float(std::get<double>(x)) + "`";
        case 4: return "character `" + to_display(v) + "`";
        case 5: return "string \"" + std::get<std::string>(x) + "\"";
        case 6: return "sequence";
        case 7: return "byte array";
        case 8: return "map";
        default: return {};
    }
}

// Asks the value itself for its name, so unlike type_name above it does not look through a cell
// first.
std::string type_mismatch_text(const Value& v, std::string_view expected) {
    return "invalid type: " + v.type_name() + ", expected " + std::string(expected);
}

}  // namespace corvane::rhai
