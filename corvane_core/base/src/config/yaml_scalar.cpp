/*
 * Types the text of a plain YAML scalar by trying readings in a fixed order: null, boolean,
 * integer, infinity or NaN, decimal float, and string when none fits. resolve_plain drives that
 * order and writes the kind and value into the node. parse_integer tells overflow apart from text
 * that is no integer, because a decimal too long for 128 bits may still become a float.
 * parse_decimal accepts leading zeros, so resolve_plain has to sort out text like "007" before
 * calling it.
 */
#include "yaml_scalar.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace corvane::config::yaml_scalar {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Above every base in use, so the caller's comparison with the base rejects any other
    // character.
    return 99;
}

// Leading zero(s) followed by more digits is a string in YAML 1.2 ("007").
bool digits_but_not_number(std::string_view s) {
    // The sign is skipped, so "-007" is text as well, while "0" and "0.7" go on to the number
    // parsers.
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    if (s.size() < 2 || s[0] != '0') return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

enum class IntParse { NotInt, Overflow, Ok };

// `out` is written only on Ok, but `decimal` is set on every path, since the caller reads it after
// an overflow.
IntParse parse_integer(std::string_view s, util::WideInt& out, bool& decimal) {
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    // At least one character must follow the prefix: a bare "0x" stays in base 10 and fails at the
    // 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
        base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
        s.remove_prefix(2);
    }
    decimal = base == 10;
    if (s.empty()) return IntParse::NotInt;
    util::uint128 value = 0;
    bool overflow = false;
    const util::uint128 max = ~static_cast<util::uint128>(0);
    for (char c : s) {
        const int d = digit_value(c);
        if (d >= static_cast<int>(base)) return IntParse::NotInt;
        // Checked before multiplying, as the product itself could wrap. With a limit of 255 and
        // base 10, 25 followed by 6 overflows (25 > 249 / 10 = 24), while 25 followed by 5 fits.
        // The loop runs on after an overflow so that a later non-digit still gives NotInt.
        if (value > (max - static_cast<unsigned>(d)) / base) overflow = true;
        if (!overflow) value = value * base + static_cast<unsigned>(d);
    }
    if (overflow) return IntParse::Overflow;
    // A negative magnitude may reach 2^127, the lowest signed 128-bit value; a positive one may
    // use all 128 bits.
    if (negative && value > (static_cast<util::uint128>(1) << 127)) return IntParse::Overflow;
    // "-0" is stored as zero without a sign.
    out = {negative && value != 0, value};
    return IntParse::Ok;
}

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (s == w) return true;
    return false;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view s) {
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    // digits [. digits] | . digits, then an optional exponent
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    // from_chars takes no '+' and needs a digit before '.'.
    std::string text = (s[0] == '-') ? "-" : "";
    if (int_digits == 0) text += '0';
    text += body;
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

void resolve_plain(Node& node) {
    const std::string_view s = node.raw;
    if (is_one_of(s, {"", "~", "null", "Null", "NULL"})) {
        node.kind = NodeKind::Null;
        return;
    }
    if (is_one_of(s, {"true", "True", "TRUE"}) || is_one_of(s, {"false", "False", "FALSE"})) {
        node.kind = NodeKind::Bool;
        node.boolean = s[0] == 't' || s[0] == 'T';
        return;
    }
    // The default from here on: every path below that recognizes no number leaves the node a
    // string.
    node.kind = NodeKind::String;
    if (digits_but_not_number(s)) return;
    bool decimal = true;
    switch (parse_integer(s, node.integer, decimal)) {
        case IntParse::Ok:
            node.kind = NodeKind::Int;
            return;
        case IntParse::Overflow:
            if (!decimal) return;  // a hexadecimal, octal or binary number too long for 128 bits stays text
            break;
        case IntParse::NotInt:
            break;
    }
    std::string_view unsigned_part = s;
    const bool minus = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) unsigned_part.remove_prefix(1);
    if (is_one_of(unsigned_part, {".inf", ".Inf", ".INF"})) {
        node.kind = NodeKind::Float;
        node.number = minus ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return;
    }
    // Compared with its sign still on, so "-.nan" is not a NaN and stays text.
    if (is_one_of(s, {".nan", ".NaN", ".NAN"})) {
        node.kind = NodeKind::Float;
        node.number = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    // A decimal integer that overflowed lands here too; one beyond the range of a double, like
    // "1e400", stays a string.
    if (auto d = parse_decimal(s)) {
        node.kind = NodeKind::Float;
        node.number = *d;
    }
}

}  // namespace corvane::config::yaml_scalar
