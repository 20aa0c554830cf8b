/*
 * Parses cron expressions with a leading seconds field and an optional year, and finds the times
 * they match. parse turns each field's text into a set of values through read_field and the
 * matching row of kFields, and stores them as bitsets. next_local_from searches those sets in
 * plain local seconds, counted as if the local clock were UTC. next_after puts time zones around
 * that search, converting the reference to local time and each candidate back to an instant.
 */
#include "brenlow/cron/expression.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

namespace brenlow::cron {

namespace {

using corvane::Err;
using corvane::platform::UtcTime;
using std::chrono::seconds;

constexpr std::int64_t kDay = 86400;

// One row per field: the accepted range and, where words are allowed, the names and the value of
// the first one. JAN is index 0 with name_base 1, so it reads as month 1.
struct FieldRule {
    std::string_view name;
    int low;
    int high;
    const std::array<std::string_view, 12>* names;  // value low + i; null: numbers only
    int name_base;
};

constexpr std::array<std::string_view, 12> kMonthNames{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 12> kWeekdayNames{"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// Rows stand in the order of the fields in the text, and the switch in parse relies on the same
// index. Day of week runs to 7 because both 0 and 7 mean Sunday.
constexpr std::array<FieldRule, 7> kFields{{
    {"second", 0, 59, nullptr, 0},
    {"minute", 0, 59, nullptr, 0},
    {"hour", 0, 23, nullptr, 0},
    {"day of month", 1, 31, nullptr, 0},
    {"month", 1, 12, &kMonthNames, 1},
    {"day of week", 0, 7, &kWeekdayNames, 0},
    {"year", CronExpression::kFirstYear, CronExpression::kLastYear, nullptr, 0},
}};

std::string invalid(std::string_view what, std::string_view text, const FieldRule& rule) {
    return "invalid " + std::string(what) + " '" + std::string(text) + "' in " + std::string(rule.name) + " field";
}

// Accepts a whole number in the rule's range or a three-letter name in any case. Characters left
// over after the digits, as in `5x`, fail the value.
std::optional<int> read_value(std::string_view text, const FieldRule& rule) {
    if (text.empty()) return std::nullopt;
    if (std::isdigit(static_cast<unsigned char>(text.front()))) {
        int v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        if (v < rule.low || v > rule.high) return std::nullopt;
        return v;
    }
    if (!rule.names || text.size() != 3) return std::nullopt;
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::size_t i = 0; i < rule.names->size(); ++i)
        if (!(*rule.names)[i].empty() && (*rule.names)[i] == upper) return rule.name_base + static_cast<int>(i);
    return std::nullopt;
}

// The values of one field, as offsets from the field's low end; whether
// the field was "*" or "?" alone.
corvane::Result<std::pair<std::vector<bool>, bool>> read_field(std::string_view text, const FieldRule& rule) {
    std::vector<bool> set(static_cast<std::size_t>(rule.high - rule.low + 1), false);
    bool any = false;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (item.empty()) return Err{invalid("item", text, rule)};
        int step = 1;
        bool stepped = false;
        if (auto slash = item.find('/'); slash != std::string_view::npos) {
            std::string_view step_text = item.substr(slash + 1);
            auto [end, ec] = std::from_chars(step_text.data(), step_text.data() + step_text.size(), step);
            if (step_text.empty() || ec != std::errc() || end != step_text.data() + step_text.size() || step < 1)
                return Err{invalid("step", step_text, rule)};
            item = item.substr(0, slash);
            stepped = true;
        }
        int low = rule.low;
        int high = rule.high;
        if (item == "*" || item == "?") {
            if (!stepped && text.size() == item.size()) any = true;
        } else if (auto dash = item.find('-'); dash != std::string_view::npos) {
            auto a = read_value(item.substr(0, dash), rule);
            auto b = read_value(item.substr(dash + 1), rule);
            // Ranges do not wrap: `FRI-SUN` is 5 to 0 and is refused, while `5-7` works.
            if (!a || !b || *a > *b) return Err{invalid("range", item, rule)};
            low = *a;
            high = *b;
        } else {
            auto v = read_value(item, rule);
            if (!v) return Err{invalid("value", item, rule)};
            low = *v;
            // A single value with a step runs on to the field's end: `10/15` in minutes gives 10,
            // 25, 40 and 55, while plain `10` gives just 10.
            high = stepped ? rule.high : *v;
        }
        for (int v = low; v <= high; v += step) set[static_cast<std::size_t>(v - rule.low)] = true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return std::pair{std::move(set), any};
}

// Smallest set index at or above `from`, or -1 when there is none, including when `from` is
// already past the end.
template <std::size_t N>
int next_bit(const std::bitset<N>& bits, int from) {
    for (int i = from < 0 ? 0 : from; i < static_cast<int>(N); ++i)
        if (bits.test(static_cast<std::size_t>(i))) return i;
    return -1;
}

std::int64_t days_of(int year, unsigned month, unsigned day) {
    return date::sys_days(date::year{year} / date::month{month} / date::day{day}).time_since_epoch().count();
}

// Rounds toward negative infinity where C++ division rounds toward zero: -1 by 86400 gives -1, so
// a time before 1970 still gets a second of the day from 0 to 86399.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t floor_seconds(UtcTime t) {
    return std::chrono::floor<seconds>(t).time_since_epoch().count();
}

UtcTime from_seconds(std::int64_t s) { return UtcTime(std::chrono::duration_cast<UtcTime::duration>(seconds(s))); }

// Seconds since the epoch that UtcTime can hold (its range ends in 2262).
bool representable(std::int64_t s) {
    // A day is kept free at each end. Larger values must be caught here because the cast in
    // from_seconds would overflow.
    return s < std::chrono::duration_cast<seconds>(UtcTime::duration::max()).count() - kDay &&
           s > std::chrono::duration_cast<seconds>(UtcTime::duration::min()).count() + kDay;
}

}  // namespace

corvane::Result<CronExpression> CronExpression::parse(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) parts.push_back(text.substr(start, i - start));
    }
    if (parts.size() != 6 && parts.size() != 7)
        return Err{"expected 6 or 7 fields, found " + std::to_string(parts.size())};
    CronExpression expr;
    // With six fields every year is allowed; a seventh field clears this and sets its own years.
    expr.years_.set();
    for (std::size_t f = 0; f < parts.size(); ++f) {
        const FieldRule& rule = kFields[f];
        auto field = read_field(parts[f], rule);
        if (!field) return Err{field.error()};
        const auto& [set, any] = *field;
        for (std::size_t k = 0; k < set.size(); ++k) {
            if (!set[k]) continue;
            int v = rule.low + static_cast<int>(k);
            switch (f) {
                case 0: expr.seconds_.set(static_cast<std::size_t>(v)); break;
                case 1: expr.minutes_.set(static_cast<std::size_t>(v)); break;
                case 2: expr.hours_.set(static_cast<std::size_t>(v)); break;
                case 3: expr.days_.set(static_cast<std::size_t>(v)); break;
                case 4: expr.months_.set(static_cast<std::size_t>(v)); break;
                // Folds 7 onto 0, the value c_encoding gives for Sunday in day_matches.
                case 5: expr.weekdays_.set(static_cast<std::size_t>(v % 7)); break;
                default: break;
            }
        }
        if (f == 3) expr.any_day_ = any;
        if (f == 5) expr.any_weekday_ = any;
        if (f == 6) {
            expr.years_.reset();
            for (std::size_t k = 0; k < set.size(); ++k)
                if (set[k]) expr.years_.set(k);
        }
    }
    return expr;
}

// Day of month and weekday must both match when both are restricted: `0 0 0 13 * FRI` matches only
// a Friday the 13th. A wildcard in either leaves the decision to the other.
bool CronExpression::day_matches(int year, unsigned month, unsigned day) const {
    if (!any_day_ && !days_.test(day)) return false;
    if (any_weekday_) return true;
    date::weekday wd{date::sys_days(date::year{year} / date::month{month} / date::day{day})};
    return weekdays_.test(wd.c_encoding());
}

// Earliest match at or after t. Each pass checks the units from year down to second; a mismatch
// moves t to the start of a later unit and starts over, since the new time may fall in another
// day, month or year. For `0 30 9 * * *` from 10:00, t goes to the next midnight, then 09:00, then
// 09:30, which is returned. A date that never comes, such as 30 February, gives nothing once the
// years run out.
std::optional<std::int64_t> CronExpression::next_local_from(std::int64_t t) const {
    const std::int64_t first = days_of(kFirstYear, 1, 1) * kDay;
    // Keeps year - kFirstYear from going negative when it is used as an index.
    if (t < first) t = first;
    while (true) {
        const std::int64_t days = floor_div(t, kDay);
        const std::int64_t sod = t - days * kDay;
        const date::year_month_day ymd{date::sys_days(date::days(days))};
        const int year = static_cast<int>(ymd.year());
        const unsigned month = static_cast<unsigned>(ymd.month());
        const unsigned day = static_cast<unsigned>(ymd.day());
        if (year > kLastYear) return std::nullopt;
        if (!years_.test(static_cast<std::size_t>(year - kFirstYear))) {
            int next = next_bit(years_, year - kFirstYear + 1);
            if (next < 0) return std::nullopt;
            t = days_of(kFirstYear + next, 1, 1) * kDay;
            continue;
        }
        if (!months_.test(month)) {
            int next = next_bit(months_, static_cast<int>(month) + 1);
            t = next < 0 ? days_of(year + 1, 1, 1) * kDay : days_of(year, static_cast<unsigned>(next), 1) * kDay;
            if (year + 1 > kLastYear && next < 0) return std::nullopt;
            continue;
        }
        if (!day_matches(year, month, day)) {
            t = (days + 1) * kDay;
            continue;
        }
        const int hour = static_cast<int>(sod / 3600);
        const int minute = static_cast<int>((sod % 3600) / 60);
        const int second = static_cast<int>(sod % 60);
        int h = next_bit(hours_, hour);
        if (h < 0) {
            t = (days + 1) * kDay;
            continue;
        }
        if (h != hour) {
            t = days * kDay + h * 3600;
            continue;
        }
        int m = next_bit(minutes_, minute);
        if (m < 0) {
            t = days * kDay + (hour + 1) * 3600;
            continue;
        }
        if (m != minute) {
            t = days * kDay + hour * 3600 + m * 60;
            continue;
        }
        int s = next_bit(seconds_, second);
        if (s < 0) {
            t = days * kDay + hour * 3600 + (minute + 1) * 60;
            continue;
        }
        return days * kDay + hour * 3600 + minute * 60 + s;
    }
}

// Smallest distance in seconds between two matching times of day, walked in ascending order; dates
// and zone offsets play no part. A job at 09:00:00 and 17:00:00 gives 28800, and a single time a
// day gives 86400.
std::int64_t CronExpression::shortest_gap_secs() const {
    constexpr std::int64_t kDay = 86400;
    std::optional<std::int64_t> first, previous;
    std::int64_t shortest = kDay;
    for (unsigned h = 0; h < 24; ++h) {
        if (!hours_[h]) continue;
        for (unsigned m = 0; m < 60; ++m) {
            if (!minutes_[m]) continue;
            for (unsigned sec = 0; sec < 60; ++sec) {
                if (!seconds_[sec]) continue;
                const std::int64_t at = h * 3600 + m * 60 + sec;
                if (previous) shortest = std::min(shortest, at - *previous);
                if (!first) first = at;
                previous = at;
            }
        }
    }
    // The last time of a day to the first of the next.
    if (first) shortest = std::min(shortest, kDay - *previous + *first);
    return shortest;
}

std::optional<std::int64_t> CronExpression::next_local_after(std::int64_t local) const {
    // The search includes its starting second, so one is added to leave out `local` itself.
    return next_local_from(local + 1);
}

// First match strictly after the reference, which is rounded down to a whole second; a null zone
// means UTC. Local times that a forward clock change skips are passed over, and those in a
// repeated hour match in both passes.
std::optional<UtcTime> CronExpression::next_after(UtcTime reference, const date::time_zone* zone) const {
    const std::int64_t ref = floor_seconds(reference);
    if (!zone) {
        auto c = next_local_after(ref);
        if (!c || !representable(*c)) return std::nullopt;
        return from_seconds(*c);
    }
    const auto info = zone->get_info(date::sys_seconds(seconds(ref)));
    const std::int64_t local_ref = ref + info.offset.count();

    std::optional<std::int64_t> best;
    for (auto c = next_local_after(local_ref); c; c = next_local_after(*c)) {
        const auto li = zone->get_info(date::local_seconds(seconds(*c)));
        if (li.result == date::local_info::nonexistent) continue;
        const std::int64_t u1 = *c - li.first.offset.count();
        if (u1 > ref) {
            best = u1;
            break;
        }
        // Here the first reading lies at or before the reference. With the offset going from +2 h
        // to +1 h and the reference at 02:10 in the second pass, 02:30 reads as 00:30 UTC, already
        // gone, and then as 01:30 UTC, which is taken.
        if (li.result == date::local_info::ambiguous) {
            const std::int64_t u2 = *c - li.second.offset.count();
            if (u2 > ref) {
                best = u2;
                break;
            }
        }
    }
    // The reference in the first pass of a repeated hour: a matching local
    // time at or before its own comes again in the second pass, after it.
    const std::int64_t end = info.end.time_since_epoch().count();
    // Testing `end` alone first keeps the addition from overflowing for a very distant `end`.
    if (representable(end) && representable(end + 2 * kDay)) {
        const auto after = zone->get_info(info.end);
        const std::int64_t repeat_from = end + after.offset.count();
        // Same clock change, reference 02:40 in the first pass, job at minute 30: the loop found
        // 03:30, which is 02:30 UTC. The search from repeat_from, 02:00, finds 02:30 in the second
        // pass, which is 01:30 UTC, and the earlier instant wins.
        if (after.offset < info.offset && local_ref >= repeat_from) {
            if (auto c = next_local_from(repeat_from); c && *c <= local_ref) {
                const std::int64_t u = *c - after.offset.count();
                if (!best || u < *best) best = u;
            }
        }
    }
    if (!best || !representable(*best)) return std::nullopt;
    return from_seconds(*best);
}

}  // namespace brenlow::cron
