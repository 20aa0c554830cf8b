/*
 * Writes UTC times as RFC 3339 or SQL text and moves times without leaving a fixed range. The
 * formatters first split a time into whole seconds and a fraction that is never negative, then
 * append the date and time and, where the format has one, the fraction. The shifting functions
 * work in microseconds and clamp to time_min and time_max.
 */
#include "corvane/util/time_format.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>

namespace corvane::util {
namespace {

using namespace std::chrono;

// A time as seconds since 1970, rounded down, plus the nanoseconds after that second.
struct Split {
    std::int64_t secs;
    std::int64_t nanos;  // 0 .. 999'999'999
};

Split split(platform::UtcTime t) {
    auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    auto secs = ns_total / 1'000'000'000;
    auto nanos = ns_total % 1'000'000'000;
    // Division truncates toward zero, so a time before 1970 can leave a negative remainder. One
    // nanosecond before 1970 gives 0 and -1, corrected here to -1 and 999'999'999, which prints as
    // 23:59:59.999999999 on the day before.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        secs -= 1;
    }
    return {secs, nanos};
}

// Writes `value` as exactly `width` decimal digits (it has no more).
char* put_digits(char* at, std::uint64_t value, int width) {
    // Fills from the right, which leaves leading zeros: 7 in width 2 is "07".
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

// "YYYY-MM-DD<sep>HH:MM:SS" appended to `out`. Times are formatted often (every
// logged event), so the common years are written digit by digit.
void append_date_time(std::string& out, std::int64_t secs, char sep) {
    sys_seconds s{seconds(secs)};
    // Rounding down, not toward zero, keeps times before 1970 on their own day and the time of day
    // from going negative.
    auto day = floor<days>(s);
    year_month_day ymd{day};
    hh_mm_ss hms{s - day};
    const int y = static_cast<int>(ymd.year());
    // Such a year has a sign or a fifth digit, which the fixed buffer below has no room for.
    if (y < 0 || y > 9999) {
        out += fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", y, static_cast<unsigned>(ymd.month()),
                           static_cast<unsigned>(ymd.day()), sep, hms.hours().count(), hms.minutes().count(),
                           hms.seconds().count());
        return;
    }
    // Fourteen digits and five separators.
    char buf[19];
    char* at = put_digits(buf, static_cast<std::uint64_t>(y), 4);
    *at++ = '-';
    at = put_digits(at, static_cast<unsigned>(ymd.month()), 2);
    *at++ = '-';
    at = put_digits(at, static_cast<unsigned>(ymd.day()), 2);
    *at++ = sep;
    at = put_digits(at, static_cast<std::uint64_t>(hms.hours().count()), 2);
    *at++ = ':';
    at = put_digits(at, static_cast<std::uint64_t>(hms.minutes().count()), 2);
    *at++ = ':';
    at = put_digits(at, static_cast<std::uint64_t>(hms.seconds().count()), 2);
    out.append(buf, static_cast<std::size_t>(at - buf));
}

std::string date_time(std::int64_t secs, char sep) {
    std::string out;
    append_date_time(out, secs, sep);
    return out;
}

// ".fff", ".ffffff" or ".fffffffff", the fewest digits that hold `nanos`; nothing for 0.
void append_fraction(std::string& out, std::int64_t nanos) {
    // The buffer below holds a dot and nine digits, so values outside that range are formatted
    // separately.
    if (nanos <= 0 || nanos > 999'999'999) {
        if (nanos != 0) out += fmt::format(".{:09}", nanos);
        return;
    }
    char buf[10];
    buf[0] = '.';
    const auto n = static_cast<std::uint64_t>(nanos);
    // 120'000'000 gives ".120", 1'000 gives ".000001" and 1'500 gives ".000001500".
    char* end = nanos % 1'000'000 == 0 ? put_digits(buf + 1, n / 1'000'000, 3)
                : nanos % 1'000 == 0   ? put_digits(buf + 1, n / 1'000, 6)
                                       : put_digits(buf + 1, n, 9);
    out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

std::string rfc3339_fraction(std::int64_t nanos) {
    std::string out;
    append_fraction(out, nanos);
    return out;
}

void append_rfc3339(std::string& out, platform::UtcTime t) {
    auto [secs, nanos] = split(t);
    append_date_time(out, secs, 'T');
    append_fraction(out, nanos);
    out += 'Z';
}

std::string format_rfc3339(platform::UtcTime t) {
    std::string out;
    out.reserve(32);
    append_rfc3339(out, t);
    return out;
}

// The same text as format_rfc3339, with the offset spelled out in place of "Z".
std::string format_rfc3339_offset(platform::UtcTime t) {
    auto [secs, nanos] = split(t);
    std::string out;
    out.reserve(36);
    append_date_time(out, secs, 'T');
    append_fraction(out, nanos);
    out += "+00:00";
    return out;
}

std::string format_sql_timestamp(platform::UtcTime t) {
    std::string out;
    out.reserve(26);
    append_sql_timestamp(out, t);
    return out;
}

// Writes six fraction digits even for a whole second and cuts finer digits without rounding. For
// years 0 to 9999 the text thus has a fixed 26 characters and sorts in time order.
void append_sql_timestamp(std::string& out, platform::UtcTime t) {
    auto [secs, nanos] = split(t);
    append_date_time(out, secs, ' ');
    char fraction[7];
    fraction[0] = '.';
    put_digits(fraction + 1, static_cast<std::uint64_t>(nanos / 1'000), 6);
    out.append(fraction, sizeof fraction);
}

std::string format_sql_seconds(platform::UtcTime t) { return date_time(split(t).secs, ' '); }

// A 64-bit count of nanoseconds from 1970, as split uses, runs from September 1677 to April 2262.
// 1678 and 2261 are the first and last whole years inside it.
platform::UtcTime time_min() {
    auto first = sys_days(year{1678} / January / 1);
    return platform::UtcTime(duration_cast<platform::UtcTime::duration>(first.time_since_epoch()));
}

platform::UtcTime time_max() {
    auto last = sys_days(year{2261} / December / 31) + hours(23) + minutes(59) + seconds(59) + microseconds(999'999);
    return platform::UtcTime(duration_cast<platform::UtcTime::duration>(last.time_since_epoch()));
}

// Anything finer than a microsecond is dropped from `t`, even when `delta` is zero, and a `t`
// already outside the range is brought into it.
platform::UtcTime shift_clamped(platform::UtcTime t, microseconds delta) {
    auto lo = duration_cast<microseconds>(time_min().time_since_epoch()).count();
    auto hi = duration_cast<microseconds>(time_max().time_since_epoch()).count();
    auto base = duration_cast<microseconds>(t.time_since_epoch()).count();
    auto d = delta.count();
    std::int64_t sum;
    // A sum overflows only when both terms have the same sign, so the sign of `d` tells which
    // bound was passed.
    if (__builtin_add_overflow(base, d, &sum)) sum = d > 0 ? hi : lo;
    if (sum < lo) sum = lo;
    if (sum > hi) sum = hi;
    return platform::UtcTime(duration_cast<platform::UtcTime::duration>(microseconds(sum)));
}

platform::UtcTime minus_seconds_clamped(platform::UtcTime t, std::int64_t secs) {
    std::int64_t micros;
    // The lowest value is tested first because it has no positive counterpart, and negating it
    // would overflow. When the product does not fit, the largest step in the right direction
    // stands in: subtracting 10'000'000'000'000 seconds ends at time_min.
    if (secs == std::numeric_limits<std::int64_t>::min() || __builtin_mul_overflow(-secs, std::int64_t{1'000'000}, &micros))
        micros = secs > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return shift_clamped(t, microseconds(micros));
}

}  // namespace corvane::util
