#pragma once
// Cron expressions: six fields, seconds first, and an optional seventh for
// the year, matched on a local calendar and clock.
//
// Grammar (fields separated by blanks or tabs):
//   expression := second minute hour day-of-month month day-of-week [year]
//   field      := item ("," item)*
//   item       := ("*" | "?" | range) ["/" step]
//   range      := value ["-" value]
//   value      := decimal number | name (months and weekdays only)
// Ranges: second 0-59, minute 0-59, hour 0-23, day of month 1-31, month 1-12
// or JAN-DEC, day of week 0-7 or SUN-SAT (0 and 7 are Sunday), year
// 1970-2261. Names are English three-letter abbreviations in any case.
// "?" means the same as "*". "a/s" with a single value steps from a to the
// end of the field's range; a range wraps nowhere (its start may not exceed
// its end). A step is a number of at least 1. A date matches when both its
// day of month and its day of week match (a field of "*" or "?" matches every
// day).
#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/platform/clock.hpp"
#include "corvane/util/result.hpp"

namespace date {
class time_zone;
}

namespace brenlow::cron {

class CronExpression {
public:
    static constexpr int kFirstYear = 1970;
    static constexpr int kLastYear = 2261;

    // The expression, or why it does not read ("expected 6 or 7 fields, found
    // 5", "invalid value 'x' in minute field", ...).
    static corvane::Result<CronExpression> parse(std::string_view text);

    // The first instant strictly after `reference` whose local time in `zone`
    // (UTC when null) matches; none when no later time matches. A local time
    // that the zone skips is no instant; one it repeats is two.
    std::optional<corvane::platform::UtcTime> next_after(corvane::platform::UtcTime reference,
                                                         const date::time_zone* zone = nullptr) const;

    // The first matching local wall time strictly after `local` (whole
    // seconds since the epoch of the local calendar), or none.
    std::optional<std::int64_t> next_local_after(std::int64_t local) const;
    // The first matching local wall time at or after `local`, or none.
    std::optional<std::int64_t> next_local_from(std::int64_t local) const;

    // The shortest time in seconds between two matching times of the local
    // clock, days that match taken as adjacent (so never more than a day):
    // the closest two times of one day, or the last of a day and the first
    // of the next.
    std::int64_t shortest_gap_secs() const;

private:
    bool day_matches(int year, unsigned month, unsigned day) const;

    std::bitset<60> seconds_;
    std::bitset<60> minutes_;
    std::bitset<24> hours_;
    std::bitset<32> days_;     // 1-31
    std::bitset<13> months_;   // 1-12
    std::bitset<7> weekdays_;  // 0 = Sunday
    std::bitset<kLastYear - kFirstYear + 1> years_;
    bool any_day_ = true;
    bool any_weekday_ = true;
};

}  // namespace brenlow::cron
