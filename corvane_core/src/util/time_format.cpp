/*
 * Formats UTC times as RFC 3339 or SQL text and shifts them within a fixed range. The formatters
 * use split to part whole seconds from the fraction and date_time to print the seconds as a
 * calendar date. minus_seconds_clamped converts to microseconds and hands over to shift_clamped,
 * which keeps the result between time_min and time_max.
 */
#include "corvane/util/time_format.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>

namespace corvane::util {
namespace {

using namespace std::chrono;

struct Split {
    std::int64_t secs;
    std::int64_t nanos;  // 0 .. 999'999'999
};

Split split(platform::UtcTime t) {
    auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    auto secs = ns_total / 1'000'000'000;
    auto nanos = ns_total % 1'000'000'000;
    // Division rounds toward zero, so times before 1970 can leave a negative remainder: -1 ns
    // gives 0 and -1, corrected to -1 s and 999999999 ns.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        secs -= 1;
    }
    return {secs, nanos};
}

std::string date_time(std::int64_t secs, char sep) {
    sys_seconds s{seconds(secs)};
    // floor, unlike a cast, also rounds down before 1970, so s - day is never negative.
    auto day = floor<days>(s);
    year_month_day ymd{day};
    hh_mm_ss hms{s - day};
    return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), sep,
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}


}  // namespace

// Uses the shortest of 0, 3, 6 or 9 digits that loses nothing: 500000000 gives ".500", 1500000
// gives ".001500" and 1500 gives ".000001500".
std::string rfc3339_fraction(std::int64_t nanos) {
    if (nanos == 0) return {};
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

std::string format_rfc3339(platform::UtcTime t) {
    auto [secs, nanos] = split(t);
    return date_time(secs, 'T') + rfc3339_fraction(nanos) + "Z";
}

std::string format_rfc3339_offset(platform::UtcTime t) {
    auto [secs, nanos] = split(t);
    return date_time(secs, 'T') + rfc3339_fraction(nanos) + "+00:00";
}

std::string format_sql_timestamp(platform::UtcTime t) {
    auto [secs, nanos] = split(t);
    // Always six digits; finer ones are cut off, not rounded.
    return date_time(secs, ' ') + fmt::format(".{:06}", nanos / 1'000);
}

std::string format_sql_seconds(platform::UtcTime t) { return date_time(split(t).secs, ' '); }

platform::UtcTime time_min() {
    // 1678 to 2261 are the full years that fit a signed 64-bit count of nanoseconds since 1970,
    // which split relies on.
    auto first = sys_days(year{1678} / January / 1);
    return platform::UtcTime(duration_cast<platform::UtcTime::duration>(first.time_since_epoch()));
}

platform::UtcTime time_max() {
    auto last = sys_days(year{2261} / December / 31) + hours(23) + minutes(59) + seconds(59) + microseconds(999'999);
    return platform::UtcTime(duration_cast<platform::UtcTime::duration>(last.time_since_epoch()));
}

platform::UtcTime shift_clamped(platform::UtcTime t, microseconds delta) {
    auto lo = duration_cast<microseconds>(time_min().time_since_epoch()).count();
    auto hi = duration_cast<microseconds>(time_max().time_since_epoch()).count();
    auto base = duration_cast<microseconds>(t.time_since_epoch()).count();
    auto d = delta.count();
    std::int64_t sum;
    // On overflow the sign of the shift tells which limit was passed.
    if (__builtin_add_overflow(base, d, &sum)) sum = d > 0 ? hi : lo;
    if (sum < lo) sum = lo;
    if (sum > hi) sum = hi;
    return platform::UtcTime(duration_cast<platform::UtcTime::duration>(microseconds(sum)));
}

platform::UtcTime minus_seconds_clamped(platform::UtcTime t, std::int64_t secs) {
    std::int64_t micros;
    // The smallest value has no positive counterpart, so it is tested before the negation.
    // Overflow saturates in the direction of the shift, and shift_clamped then returns the limit.
    if (secs == std::numeric_limits<std::int64_t>::min() || __builtin_mul_overflow(-secs, std::int64_t{1'000'000}, &micros))
        micros = secs > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return shift_clamped(t, microseconds(micros));
}

}  // namespace corvane::util
