/*
 * Expands a percent-style template into text in one left-to-right pass. The parser at the bottom
 * copies literal text, reads each conversion into a Spec, takes its argument from the named map or
 * the positional list, and hands both to format_one. That function turns the value into a body
 * string, which pad fills to the requested width and appends to the shared output. Errors travel
 * back as Result values, and the first one ends the pass and drops the text built so far.
 */
#include "format.hpp"

#include <cmath>
#include <cstdio>

#include "corvane/jinja/environment.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/util/utf8.hpp"
#include "builtin_util.hpp"
#include "numbers.hpp"
#include "ops.hpp"

namespace corvane::jinja::detail {

namespace {

constexpr std::size_t kMaxWidth = 100000;

// One parsed conversion. A precision of -1 means none was written, which differs from 0: "%s"
// prints the whole text, while "%.0s" prints nothing.
struct Spec {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    std::size_t width = 0;
    int precision = -1;
    char conv = 's';
};

// Width counts characters, not bytes, so a two-byte letter takes one column. A body at or over the
// width is appended whole, not cut. The left flag is tested before zero, so "%-05d" of 42 gives
// "42" and three spaces.
void pad(std::string& out, std::string body, const Spec& sp, bool numeric) {
    const std::size_t len = util::utf8_length(body);
    if (len >= sp.width) {
        out += body;
        return;
    }
    const std::size_t fill = sp.width - len;
    if (sp.left) {
        out += body;
        out.append(fill, ' ');
    } else if (sp.zero && numeric) {
        // Zeros belong between the sign or base prefix and the digits. With width 8, "-0x1f" is 5
        // long, so fill is 3; sign grows from 1 to 3 and the result is "-0x0001f". Filling in
        // front would give "000-0x1f".
        std::size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
        if (body.size() >= sign + 2 && body[sign] == '0' &&
            (body[sign + 1] == 'x' || body[sign + 1] == 'X' || body[sign + 1] == 'o'))
            sign += 2;
        out.append(body, 0, sign);
        out.append(fill, '0');
        out.append(body, sign, std::string::npos);
    } else {
        out.append(fill, ' ');
        out += body;
    }
}

// Returns the digits of the magnitude only; the caller puts the sign in front.
std::string int_digits(Int v, int base, bool upper) {
    if (v == 0) return "0";
    // The lowest Int has no positive counterpart in Int, so the last + 1 is done in the unsigned
    // type. For -5, -(v + 1) is 4 and adding 1 gives 5.
    unsigned __int128 u = v < 0 ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
    std::string d;
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    while (u > 0) {
        // Digits come out lowest first, hence the insert at the front: 31 in base 16 yields 'f',
        // then '1', giving "1f".
        d.insert(d.begin(), digits[static_cast<int>(u % base)]);
        u /= base;
    }
    return d;
}

// Booleans count as 0 and 1. Finite floats are accepted for d, i and u and lose their fraction
// toward zero, so -2.7 becomes -2; the other integer conversions and %c reject them.
Result<Int, Error> to_int(const Value& v, char conv) {
    if (v.is_int()) return v.as_int();
    if (v.is_bool()) return Int(v.as_bool());
    if (v.is_float()) {
        if (!std::isfinite(v.as_float())) return bad_arg("cannot convert float infinity or nan to integer");
        if (conv != 'd' && conv != 'i' && conv != 'u') return bad_arg(std::string("%") + conv + " format: an integer is required, not float");
        const double t = std::trunc(v.as_float());
        // Casting a float outside Int's range is undefined behaviour, so the bound sits just below
        // 2^127, about 1.701e38.
        if (std::fabs(t) >= 1.7e38) return bad_arg("number too large to format");
        return static_cast<Int>(t);
    }
    return bad_arg(std::string("%") + conv + " format: a number is required, not " + std::string(v.type_name()));
}

std::string repr(const Value& v) {
    if (v.is_string()) {
        std::string out = "'";
        for (char c : v.as_string()) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        out += '\'';
        return out;
    }
    return v.to_display();
}

// Each case calls pad as its last step, after its checks, so a failed conversion leaves out
// unchanged.
Result<void, Error> format_one(std::string& out, const Spec& sp, const Value& v) {
    switch (sp.conv) {
        case 's':
        case 'r': {
            std::string body = sp.conv == 'r' ? repr(v) : v.to_display();
            if (sp.precision >= 0) {
                // For text, precision is a maximum length. Cutting by characters keeps a
                // multi-byte character whole: "%.2s" of "héllo" gives "hé".
                auto chars = split_chars(body);
                if (chars.size() > static_cast<std::size_t>(sp.precision)) {
                    std::string cut;
                    for (int i = 0; i < sp.precision; ++i) cut += chars[static_cast<std::size_t>(i)];
                    body = std::move(cut);
                }
            }
            pad(out, std::move(body), sp, false);
            return {};
        }
        case 'c': {
            std::string body;
            if (v.is_string()) {
                if (util::utf8_length(v.as_string()) != 1) return bad_arg("%c requires a single character");
                body = v.as_string();
            } else {
                auto i = to_int(v, 'c');
                if (!i) return Err{i.error()};
                // Surrogates and values above 0x10FFFF are not Unicode scalar values and have no
                // valid UTF-8 encoding.
                if (*i < 0 || *i > 0x10FFFF || (*i >= 0xD800 && *i <= 0xDFFF)) return bad_arg("%c arg not in range");
                util::append_utf8(body, static_cast<char32_t>(*i));
            }
            pad(out, std::move(body), sp, false);
            return {};
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            auto i = to_int(v, sp.conv);
            if (!i) return Err{i.error()};
            const int base = sp.conv == 'x' || sp.conv == 'X' ? 16 : sp.conv == 'o' ? 8 : 10;
            std::string digits = int_digits(*i, base, sp.conv == 'X');
            // For integers, precision is a minimum digit count, applied before the sign and prefix
            // are added: "%.5d" of -42 gives "-00042".
            if (sp.precision > 0 && digits.size() < static_cast<std::size_t>(sp.precision))
                digits.insert(0, static_cast<std::size_t>(sp.precision) - digits.size(), '0');
            std::string body;
            if (*i < 0) body += '-';
            else if (sp.plus) body += '+';
            else if (sp.space) body += ' ';
            if (sp.alt && base == 16) body += sp.conv == 'X' ? "0X" : "0x";
            if (sp.alt && base == 8) body += "0o";
            body += digits;
            pad(out, std::move(body), sp, true);
            return {};
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
            if (!(v.is_number() || v.is_bool()))
                return bad_arg(std::string("%") + sp.conv + " format: a number is required, not " +
                           std::string(v.type_name()));
            const double d = v.to_double();
            std::string f = "%";
            if (sp.plus) f += '+';
            if (sp.space) f += ' ';
            if (sp.alt) f += '#';
            f += '.';
            // Without a written precision, 6 is used, as in C. The width stays out of this format
            // string because pad applies it afterwards.
            f += std::to_string(sp.precision < 0 ? 6 : sp.precision);
            f += sp.conv;
            // Infinity and NaN are passed as non-numeric, so the zero flag fills them with spaces.
            pad(out, format_double(f.c_str(), d), sp, std::isfinite(d));
            return {};
        }
        default: return bad_arg(std::string("unsupported format character '") + sp.conv + "'");
    }
}

}  // namespace

// A conversion with a key reads from named, which may be null when no mapping is given; one
// without a key takes the next entry of args.
Result<std::string, Error> printf_format(std::string_view fmt, const std::vector<Value>& args, const MapData* named) {
    std::string out;
    std::size_t next_arg = 0;
    std::size_t i = 0;
    while (i < fmt.size()) {
        const char c = fmt[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= fmt.size()) return bad_arg("incomplete format");
        if (fmt[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        const Value* arg = nullptr;
        if (fmt[i] == '(') {
            const std::size_t close = fmt.find(')', i);
            if (close == std::string_view::npos) return bad_arg("incomplete format key");
            if (!named) return bad_arg("format requires a mapping");
            const Value* v = named->find(fmt.substr(i + 1, close - i - 1));
            if (!v) return Err{make_error(ErrorKind::BadArgument,
                                          "missing format key '" + std::string(fmt.substr(i + 1, close - i - 1)) + "'")};
            arg = v;
            i = close + 1;
        }
        Spec sp;
        // Flags may come in any order and repeat. A leading '0' is consumed here, so "%05d" sets
        // zero and then reads width 5.
        for (; i < fmt.size(); ++i) {
            const char f = fmt[i];
            if (f == '-') sp.left = true;
            else if (f == '+') sp.plus = true;
            else if (f == ' ') sp.space = true;
            else if (f == '0') sp.zero = true;
            else if (f == '#') sp.alt = true;
            else break;
        }
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            sp.width = sp.width * 10 + static_cast<std::size_t>(fmt[i] - '0');
            // Checking after each digit stops a long run of digits before it can overflow.
            if (sp.width > kMaxWidth) return bad_arg("format width too large");
            ++i;
        }
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            // A dot with no digits after it means precision 0, not the default.
            sp.precision = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                sp.precision = sp.precision * 10 + (fmt[i] - '0');
                if (sp.precision > 400) return bad_arg("format precision too large");
                ++i;
            }
        }
        // One C length modifier is accepted and ignored, so "%ld" behaves like "%d".
        if (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'h' || fmt[i] == 'L')) ++i;
        if (i >= fmt.size()) return bad_arg("incomplete format");
        sp.conv = fmt[i++];
        if (!arg) {
            if (next_arg >= args.size()) return Err{make_error(ErrorKind::MissingArgument, "not enough arguments for format string")};
            arg = &args[next_arg++];
        }
        if (auto r = format_one(out, sp, *arg); !r) return Err{r.error()};
        if (out.size() > kMaxTextBytes) return bad_arg("formatted text too large");
    }
    // Leftover positional values are an error only without a mapping.
    if (!named && next_arg < args.size())
        return Err{make_error(ErrorKind::TooManyArguments, "not all arguments converted during string formatting")};
    return out;
}

}  // namespace corvane::jinja::detail
