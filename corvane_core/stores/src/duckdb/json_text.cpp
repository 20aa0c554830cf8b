/*
 * Turns a Json value into its text. json_text hands a CanonicalWriter to util::walk_json, which
 * calls it for brackets, separators, keys and scalars; each call appends to the one output string,
 * so the order of the calls is the order of the text. Numbers, booleans and binary values are
 * formed here, while strings and keys go through util::append_json_string.
 */
#include <charconv>
#include <cmath>
#include <string>

#include "corvane/duckdb/value_json.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/json_walk.hpp"
#include "corvane/util/json_write.hpp"

namespace corvane::duckdb {
namespace {

// Shortest round-trip digits, laid out the way the system's JSON writer has
// always written floats: plain decimals from 1e-5 up to 1e16, exponent
// notation ("1e21", "1.5e-7") outside that range, whole numbers with ".0".
void write_double(std::string& out, double v) {
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // Zero has no leading digit to scale by, and its sign shows only through signbit, as -0.0
    // equals 0.0.
    if (v == 0.0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    // Without a precision, to_chars gives the fewest digits that read back as the same double;
    // 1234.5 becomes "1.2345e+03".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    auto exp_text = sci.substr(epos + 1);
    // from_chars takes a minus sign but no plus, so a plus is stepped over.
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exp10);

    // For 1234.5 the digits are "12345", so len is 5, kk is 4 and k is -1: the point goes after
    // the fourth digit.
    const int len = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // 10^(kk-1) <= |v| < 10^kk
    const int k = kk - len;    // |v| = digits * 10^k
    // Whole numbers: 1200 has digits "12" and k = 2, giving "1200.0". 1e15 has kk = 16 and still
    // fits; 1e16 has kk = 17 and takes the exponent form.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // -kk zeros go between the point and the digits: 0.00015 has kk = -3 and becomes "0." then
        // "000" then "15".
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (len > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
}

void write_scalar(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
        case Json::value_t::array:
        case Json::value_t::object: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: write_double(out, v.get<double>()); break;
        case Json::value_t::string: util::append_json_string(out, v.get_ref<const std::string&>()); break;
        // Binary is written as an array of byte values: the bytes 1 and 255 give [1,255].
        case Json::value_t::binary: {
            out.push_back('[');
            bool first = true;
            for (auto b : v.get_binary()) {
                if (!first) out.push_back(',');
                first = false;
                out += std::to_string(static_cast<unsigned>(b));
            }
            out.push_back(']');
            break;
        }
    }
}

// Each level is written as the walk reaches it: nesting takes heap, never stack.
class CanonicalWriter {
public:
    explicit CanonicalWriter(std::string& out) : out_(out) {}

    void scalar(const Json& v) { write_scalar(out_, v); }
    void open(const Json& v) { out_.push_back(v.is_object() ? '{' : '['); }
    void close(const Json& v) { out_.push_back(v.is_object() ? '}' : ']'); }
    void element(bool first) {
        if (!first) out_.push_back(',');
    }
    void member(const std::string& key, bool first) {
        if (!first) out_.push_back(',');
        util::append_json_string(out_, key);
        out_.push_back(':');
    }

private:
    // Not owned: the string must outlive the writer.
    std::string& out_;
};

}  // namespace

std::string json_text(const Json& value) {
    std::string out;
    CanonicalWriter writer(out);
    util::walk_json(value, writer, true);
    return out;
}

}  // namespace corvane::duckdb
