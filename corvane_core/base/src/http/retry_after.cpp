#include "corvane/http/retry_after.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace corvane::http {
namespace {

using namespace std::chrono;

// More than this many seconds is as good as "never" and is held here.
constexpr std::int64_t kMostSeconds = 1'000'000'000;

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool take(std::string_view& s, std::string_view literal) {
    if (!s.starts_with(literal)) return false;
    s.remove_prefix(literal.size());
    return true;
}

// Exactly `n` digits.
std::optional<int> take_digits(std::string_view& s, std::size_t n) {
    if (s.size() < n) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_digit(s[i])) return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return value;
}

template <std::size_t N>
bool take_one_of(std::string_view& s, const std::array<std::string_view, N>& names, unsigned* index = nullptr) {
    for (unsigned i = 0; i < N; ++i)
        if (take(s, names[i])) {
            if (index) *index = i;
            return true;
        }
    return false;
}

std::optional<unsigned> take_month(std::string_view& s) {
    unsigned index = 0;
    if (!take_one_of(s, kMonths, &index)) return std::nullopt;
    return index + 1;
}

// "HH:MM:SS" as seconds of the day.
std::optional<seconds> take_time(std::string_view& s) {
    auto h = take_digits(s, 2);
    if (!h || !take(s, ":")) return std::nullopt;
    auto m = take_digits(s, 2);
    if (!m || !take(s, ":")) return std::nullopt;
    auto sec = take_digits(s, 2);
    if (!sec || *h > 23 || *m > 59 || *sec > 60) return std::nullopt;
    return hours(*h) + minutes(*m) + seconds(*sec);
}

std::optional<sys_seconds> make_time(int year, unsigned month, int day, seconds in_day) {
    const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) return std::nullopt;
    return sys_seconds(sys_days(date)) + in_day;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<sys_seconds> imf_fixdate(std::string_view s) {
    if (!take_one_of(s, kDays) || !take(s, ", ")) return std::nullopt;
    auto day = take_digits(s, 2);
    if (!day || !take(s, " ")) return std::nullopt;
    auto month = take_month(s);
    if (!month || !take(s, " ")) return std::nullopt;
    auto year = take_digits(s, 4);
    if (!year || !take(s, " ")) return std::nullopt;
    auto time = take_time(s);
    if (!time || s != " GMT") return std::nullopt;
    return make_time(*year, *month, *day, *time);
}

// "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year more than 50 years
// ahead of `now` is the latest past year ending in those digits.
std::optional<sys_seconds> rfc850_date(std::string_view s, platform::UtcTime now) {
    if (!take_one_of(s, kLongDays) || !take(s, ", ")) return std::nullopt;
    auto day = take_digits(s, 2);
    if (!day || !take(s, "-")) return std::nullopt;
    auto month = take_month(s);
    if (!month || !take(s, "-")) return std::nullopt;
    auto yy = take_digits(s, 2);
    if (!yy || !take(s, " ")) return std::nullopt;
    auto time = take_time(s);
    if (!time || s != " GMT") return std::nullopt;
    const int this_year = static_cast<int>(year_month_day(floor<days>(now)).year());
    int year = this_year / 100 * 100 + *yy;
    if (year > this_year + 50) year -= 100;
    return make_time(year, *month, *day, *time);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<sys_seconds> asctime_date(std::string_view s) {
    if (!take_one_of(s, kDays) || !take(s, " ")) return std::nullopt;
    auto month = take_month(s);
    if (!month || !take(s, " ")) return std::nullopt;
    std::optional<int> day = take(s, " ") ? take_digits(s, 1) : take_digits(s, 2);
    if (!day || !take(s, " ")) return std::nullopt;
    auto time = take_time(s);
    if (!time || !take(s, " ")) return std::nullopt;
    auto year = take_digits(s, 4);
    if (!year || !s.empty()) return std::nullopt;
    return make_time(*year, *month, *day, *time);
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<seconds> retry_after_wait(std::string_view value, platform::UtcTime now) {
    value = trim(value);
    if (value.empty()) return std::nullopt;
    if (is_digit(value.front())) {
        std::int64_t secs = 0;
        for (char c : value) {
            if (!is_digit(c)) return std::nullopt;
            secs = std::min<std::int64_t>(secs * 10 + (c - '0'), kMostSeconds);
        }
        return seconds(secs);
    }
    auto at = imf_fixdate(value);
    if (!at) at = rfc850_date(value, now);
    if (!at) at = asctime_date(value);
    if (!at) return std::nullopt;
    const auto wait = ceil<seconds>(*at - now);
    return seconds(std::clamp<std::int64_t>(wait.count(), 0, kMostSeconds));
}

std::optional<seconds> retry_after_wait(const std::vector<std::pair<std::string, std::string>>& headers,
                                        platform::UtcTime now) {
    for (const auto& [name, value] : headers)
        if (same_name(name, "retry-after")) return retry_after_wait(value, now);
    return std::nullopt;
}

}  // namespace corvane::http
