// Numeric and text views of row values, their order and the filter operators.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane_tools/visualize/pipeline.hpp"

namespace corvane::tools::visualize_tool {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` must already be in lower case, as the folding is applied to `text` alone.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower_ascii(text[i]) != word[i]) return false;
    }
    return true;
}

// Whether a well-formed decimal text too far from 1 to read lies above the
// range of doubles (rather than below it): its decimal magnitude is positive.
bool overflows(std::string_view text) {
    // Adds the decimal place of the first non-zero digit to the exponent. For 1e400 that is 0 +
    // 400, above zero, so it overflows; for 0.001e-400 it is -3 - 400, so it does not.
    long long exponent = 0;
    if (auto e = text.find_first_of("eE"); e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
        // The cap keeps a very long exponent from overflowing the integer; at that size the number
        // lies far outside the doubles anyway.
        for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1000000LL);
        if (negative) exponent = -exponent;
        text = text.substr(0, e);
    }
    const std::size_t point = std::min(text.find('.'), text.size());
    const std::size_t first = text.find_first_not_of("0.");
    if (first == std::string_view::npos) return false;  // zero
    const long long magnitude = first < point ? static_cast<long long>(point - first) - 1
                                              : -static_cast<long long>(first - point);
    return magnitude + exponent > 0;
}

// Sign, digits with an optional fraction (at least one digit), an optional
// exponent; or inf, infinity, nan.
std::optional<double> decimal_number(std::string_view text) {
    // The sign is taken off by hand because `std::from_chars` does not accept a leading plus.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (equals_ignoring_case(text, "nan")) return negative ? -std::nan("") : std::nan("");
    std::size_t i = 0;
    // Digits on both sides of the point are counted together, so "5." and ".5" are numbers, but
    // "." is not.
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent;
        // An exponent mark needs at least one digit after it: "1e" and "1e+" stay text.
        if (exponent == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    double number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::general);
    // `std::from_chars` leaves the number untouched when it is out of range, so the value is
    // chosen here: 1e400 reads as infinity and 1e-400 as zero, and both still count as numbers.
    if (ec == std::errc::result_out_of_range) {
        number = overflows(text) ? HUGE_VAL : 0.0;
    } else if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -number : number;
}

std::string lower_text(const Json& value) { return util::unicode_lower(text_view(value)); }

}  // namespace

std::optional<double> numeric_view(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    // Text that reads as a number counts as one, so " 12 " has the view 12. Booleans, null, arrays
    // and objects have none.
    return decimal_number(util::trim_unicode(value.get_ref<const std::string&>()));
}

std::string text_view(const Json& value) {
    // A string is used without JSON quotes, so it can be compared directly with the text of other
    // values.
    if (value.is_string()) return value.get<std::string>();
    return to_json_text(value);
}

// Compares as numbers when both sides have a numeric view, else by the bytes of their text. So
// "10" comes after 9, but before "9a", which is not a number.
int compare_values(const Json& a, const Json& b) {
    const auto x = numeric_view(a);
    const auto y = numeric_view(b);
    if (x && y) {
        if (*x < *y) return -1;
        if (*x > *y) return 1;
        return 0;  // equal, or NaN on either side
    }
    const int c = text_view(a).compare(text_view(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool match_condition(const Json& value, std::string_view op, const Json& operand) {
    const auto equal = [&] {
        const auto x = numeric_view(value);
        const auto y = numeric_view(operand);
        // The numeric test makes "5" equal to 5.0. NaN equals nothing here, though
        // `compare_values` gives 0 for it, so `gte` holds for NaN where `eq` does not.
        if (x && y) return *x == *y;
        return text_view(value) == text_view(operand);
    };
    if (op == "eq") return equal();
    if (op == "ne") return !equal();
    if (op == "gt") return compare_values(value, operand) > 0;
    if (op == "gte") return compare_values(value, operand) >= 0;
    if (op == "lt") return compare_values(value, operand) < 0;
    if (op == "lte") return compare_values(value, operand) <= 0;
    // The three text operators ignore case, unlike `eq`, and work on numbers through their text:
    // 120 contains 2.
    if (op == "contains") return lower_text(value).find(lower_text(operand)) != std::string::npos;
    if (op == "starts") return lower_text(value).starts_with(lower_text(operand));
    if (op == "ends") return lower_text(value).ends_with(lower_text(operand));
    // An unknown operator matches nothing, so a filter that uses one leaves no rows.
    return false;
}

std::vector<std::string> metric_fields(const Json& aggregate, std::string_view key) {
    std::vector<std::string> out;
    if (!aggregate.is_object()) return out;
    auto it = aggregate.find(std::string(key));
    if (it == aggregate.end()) return out;
    // Takes one name or an array of names and skips elements that are not strings. An empty list
    // tells the aggregation that this metric was not asked for.
    if (it->is_string()) {
        out.push_back(it->get<std::string>());
    } else if (it->is_array()) {
        for (const Json& name : *it) {
            if (name.is_string()) out.push_back(name.get<std::string>());
        }
    }
    return out;
}

// Case matters: "Bar" is not a chart type. Both the pipeline and `build_spec` decide by this list.
bool is_chart_type(std::string_view text) {
    return text == "bar" || text == "line" || text == "area" || text == "scatter" || text == "pie";
}

}  // namespace corvane::tools::visualize_tool
