// The numbers a chart picture reads from its series values.
#include <charconv>
#include <cmath>
#include <string>

#include "brenlow/visual/chart_image.hpp"

namespace brenlow::visual {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, then digits with at most one decimal point anywhere
// (".5" and "5." included), at least one digit. Nothing else.
std::optional<double> plain_decimal(std::string_view text) {
    // The sign is taken off by hand because from_chars does not accept a leading "+".
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    bool digit = false;
    bool point = false;
    for (char c : text) {
        if (is_ascii_digit(c)) {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // Catches an empty text, a lone sign and a lone point.
    if (!digit) return std::nullopt;
    double number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::fixed);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(number)) return std::nullopt;
    return negative ? -number : number;
}

}  // namespace

// Reads a JSON number or a string holding one; other kinds, and numbers that are not finite, give
// nullopt.
std::optional<double> numeric_value(const corvane::Json& value) {
    if (value.is_number()) {
        double number = value.get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        return number;
    }
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        // Drops grouping marks, units and currency signs, so "1,234.5 kg" reads as 1234.5. Bytes
        // of multi-byte UTF-8 characters never match. What is kept must still form one number:
        // "1-2" and "1.2.3" are refused by plain_decimal.
        if (is_ascii_digit(c) || c == '+' || c == '-' || c == '.') kept.push_back(c);
    }
    return plain_decimal(kept);
}

// Keeps each number's position, so a gap does not shift later points: 1, "x", 3 becomes (0, 1) and
// (2, 3).
std::vector<std::pair<std::size_t, double>> series_points(const std::vector<corvane::Json>& values) {
    std::vector<std::pair<std::size_t, double>> points;
    points.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (auto number = numeric_value(values[i])) points.emplace_back(i, *number);
    }
    return points;
}

// Joins all series in order without positions; unreadable values vanish, while zeros and negative
// numbers are kept.
std::vector<double> pie_values(const std::vector<corvane::api::ChartSeries>& series) {
    std::vector<double> out;
    for (const auto& s : series) {
        for (const auto& v : s.values) {
            if (auto number = numeric_value(v)) out.push_back(*number);
        }
    }
    return out;
}

}  // namespace brenlow::visual
