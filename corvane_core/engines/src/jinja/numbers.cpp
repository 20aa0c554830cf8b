/*
 * Converts numbers to text and back for the template engine. The append functions write to the end
 * of a caller's string, and the parse functions return nullopt unless the whole input is a number,
 * with no white space skipped. The fits checks are meant to run before an Int is narrowed to 64
 * bits.
 */
#include "numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "corvane/util/json.hpp"

namespace corvane::jinja::detail {

void append_int(std::string& out, Int value) {
    char buf[48];
    int n = 0;
    const bool neg = value < 0;
    // Work with the negative range so the minimum value needs no special case.
    Int v = neg ? value : -value;
    do {
        // v is zero or negative and % keeps its sign, so subtracting the remainder gives the
        // digit: -120 yields '0', '2', '1', which are then written in reverse after the '-'. The
        // do loop makes 0 print one digit.
        buf[n++] = static_cast<char>('0' - static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    if (neg) out += '-';
    while (n > 0) out += buf[--n];
}

std::string int_to_string(Int value) {
    std::string s;
    append_int(s, value);
    return s;
}

void append_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    out += Json(value).dump();
}

bool fits_i64(Int v) {
    return v >= static_cast<Int>(std::numeric_limits<std::int64_t>::min()) &&
           v <= static_cast<Int>(std::numeric_limits<std::int64_t>::max());
}

std::string format_double(const char* fmt, double value) {
    char small[128];
    const int n = std::snprintf(small, sizeof small, fmt, value);
    if (n < 0) return {};
    // snprintf returns the length without the terminator, so 127 characters still fit here. 1e200
    // with "%f" needs 208 and takes the second pass, whose extra byte holds the terminator until
    // resize removes it.
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt, value);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool fits_u64(Int v) { return v >= 0 && v <= static_cast<Int>(std::numeric_limits<std::uint64_t>::max()); }

std::optional<Int> parse_int(std::string_view s, int base) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    auto has_prefix = [&](char lower) {
        // Needs a character after the prefix, so "0x" alone fails later on its 'x'. In base 16,
        // "0b1" has no prefix to remove and reads as 0xb1, 177.
        return s.size() > 2 && s[0] == '0' && (s[1] == lower || s[1] == lower - 32);
    };
    if (base == 0) {
        if (has_prefix('x')) base = 16, s.remove_prefix(2);
        else if (has_prefix('o')) base = 8, s.remove_prefix(2);
        else if (has_prefix('b')) base = 2, s.remove_prefix(2);
        else base = 10;
    } else if ((base == 16 && has_prefix('x')) || (base == 8 && has_prefix('o')) || (base == 2 && has_prefix('b'))) {
        s.remove_prefix(2);
    }
    if (base < 2 || base > 36 || s.empty()) return std::nullopt;
    constexpr Int kMax = kIntMax;
    Int v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
        else return std::nullopt;
        if (d >= base) return std::nullopt;
        // Tests for overflow before multiplying. The magnitude never exceeds kIntMax, so negating
        // it at the end cannot overflow.
        if (v > (kMax - d) / base) return std::nullopt;
        v = v * base + d;
    }
    return neg ? -v : v;
}

std::optional<double> parse_float(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string lower;
    for (char c : s) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    std::string_view body = lower;
    bool neg = false;
    if (body[0] == '+' || body[0] == '-') {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == "inf" || body == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
    if (body == "nan") return std::numeric_limits<double>::quiet_NaN();
    // digits [. digits] [e [sign] digits], at least one digit in the mantissa
    std::size_t i = 0, digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    }
    // Accepts "1." and ".5" but refuses "." and a bare sign.
    if (digits == 0) return std::nullopt;
    if (i < body.size() && body[i] == 'e') {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    // Refuses trailing characters, and with them hex floats such as "0x1p3", which stop at the
    // 'x'.
    if (i != body.size()) return std::nullopt;
    std::string_view num = s;
    // from_chars accepts a leading '-' but not a '+'. The syntax check above has already ruled out
    // a second sign.
    if (num[0] == '+') num.remove_prefix(1);
    double out = 0;
    auto res = std::from_chars(num.data(), num.data() + num.size(), out);
    if (res.ec == std::errc::result_out_of_range) return (num[0] == '-') ? -HUGE_VAL : HUGE_VAL;
    if (res.ec != std::errc() || res.ptr != num.data() + num.size()) return std::nullopt;
    return out;
}

}  // namespace corvane::jinja::detail
