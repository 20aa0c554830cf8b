/*
 * Turns the text and numbers of a job's configuration into a schedule that can say when the job is
 * next due. build_schedule checks each part of a spec by itself, leaves out what cannot be used,
 * and gives nothing when no part remains. JobSchedule::next_after then answers from the first kind
 * present: cron expression, interval, one-shot instant. The RFC 3339 reader serves both steps, so
 * a one-shot time stays text until it is asked for.
 */
#include "brenlow/cron/schedule.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <charconv>
#include <exception>

#include "corvane/log/log.hpp"
#include "corvane/util/time_format.hpp"
#include "cron/log_target.hpp"

namespace brenlow::cron {

namespace log = corvane::log;
using corvane::Err;
using corvane::platform::UtcTime;

namespace {

// Needs exactly `count` ASCII digits from `pos` on, and leaves `out` alone on failure. The bounds
// check is here, so a caller may pass a position past the end of the text.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
}

// `t` plus `secs` seconds, or none past the time type's end.
std::optional<UtcTime> add_seconds(UtcTime t, std::uint64_t secs) {
    const auto max = corvane::util::time_max();
    if (t > max) return std::nullopt;
    // Whole seconds left before the end, rounded down. Comparing before adding keeps the sum from
    // overflowing, and `secs` then fits the signed cast.
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(max - t).count();
    if (secs > static_cast<std::uint64_t>(room)) return std::nullopt;
    return t + std::chrono::seconds(static_cast<std::int64_t>(secs));
}

}  // namespace

std::optional<UtcTime> parse_rfc3339_instant(std::string_view text) {
    int year, month, day, hour, minute, second;
    // The shortest form, 2024-01-02T03:04:05, has 19 characters; once this size check holds, the
    // fixed indexes up to 18 need no further check.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day))
        return std::nullopt;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
    if (!digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second))
        return std::nullopt;
    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        // Weight of the first fraction digit in nanoseconds: ".25" gives 2 * 100000000 + 5 *
        // 10000000 = 250000000. After nine digits the scale is 0, so further digits are read but
        // add nothing.
        std::int64_t scale = 100000000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    int offset = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int oh, om;
        if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !digits(text, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // "+05:30" gives (5 * 60 + 30) * 60 = 19800 seconds. It is subtracted below, so midnight
        // at +05:30 becomes 18:30 UTC of the day before.
        offset = (oh * 60 + om) * 60 * (text[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        // A time with neither Z nor an offset names no single instant and is refused.
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    // Second 60 is let through for leap seconds; the sum below carries it into the next minute, so
    // 23:59:60 equals 00:00:00 of the next day.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
    const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    // The range of UtcTime (nanoseconds in 64 bits): 1677 to 2262.
    const std::int64_t limit = std::chrono::duration_cast<std::chrono::seconds>(UtcTime::duration::max()).count() - 1;
    // The limit stops a second short of the type's end, which leaves room for the fraction added
    // below.
    if (secs >= limit || secs <= -limit) return std::nullopt;
    return UtcTime(std::chrono::duration_cast<UtcTime::duration>(std::chrono::seconds(secs)) +
                   std::chrono::duration_cast<UtcTime::duration>(std::chrono::nanoseconds(nanos)));
}

// locate_zone throws on a name it does not know; the exception ends here as an error text. The
// zone belongs to the date library's database, so the caller must not delete it.
corvane::Result<const date::time_zone*> find_zone(const std::string& name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception& e) {
        return Err{std::string(e.what())};
    }
}

// An interval counts from `base`, or from `reference` without one: base 12:00:00 and 90 seconds
// give 12:01:30. A one-shot gives its instant even when that is already past, and none if its text
// does not read.
std::optional<UtcTime> JobSchedule::next_after(UtcTime reference, std::optional<UtcTime> base) const {
    if (expression) return expression->next_after(reference, zone);
    if (interval_secs) return add_seconds(base.value_or(reference), *interval_secs);
    if (oneshot_at) return parse_rfc3339_instant(*oneshot_at);
    return std::nullopt;
}

std::optional<JobSchedule> build_schedule(const corvane::config::CronJobSpec& spec, UtcTime now) {
    JobSchedule schedule;
    if (spec.schedule) {
        auto parsed = CronExpression::parse(*spec.schedule);
        if (parsed) {
            schedule.expression = std::move(*parsed);
        } else {
            log::warn(kTarget, "invalid cron expression", {{"job", spec.name}, {"error", parsed.error()}});
        }
    }
    if (spec.timezone) {
        auto zone = find_zone(*spec.timezone);
        if (zone) {
            schedule.zone = *zone;
        } else {
            log::warn(kTarget, "invalid timezone — falling back to UTC",
                      {{"job", spec.name}, {"timezone", *spec.timezone}, {"error", zone.error()}});
        }
    }
    // Dropped when even one step from now would pass the end of the time type.
    if (spec.interval_secs && add_seconds(now, *spec.interval_secs)) schedule.interval_secs = spec.interval_secs;
    if (spec.oneshot_at) {
        // Text that does not read is kept (listed, never due); an instant
        // that does read must lie within the time type.
        bool out_of_range = false;
        const auto& t = *spec.oneshot_at;
        if (!parse_rfc3339_instant(t) && t.size() >= 4) {
            int year = 0;
            auto [end, ec] = std::from_chars(t.data(), t.data() + 4, year);
            (void)end;
            std::string shifted = t;
            // Years 1678 to 2261 fit entirely, so a failure there is the text's own. Outside them
            // the year is swapped for 2000, a leap year, to test the rest: "2500-01-01T00:00:00Z"
            // then reads and is dropped as out of range, while "tomorrow" has no year and is kept.
            if (ec == std::errc() && (year < 1678 || year > 2261)) {
                shifted.replace(0, 4, "2000");
                out_of_range = parse_rfc3339_instant(shifted).has_value();
            }
        }
        if (!out_of_range) schedule.oneshot_at = spec.oneshot_at;
    }
    if (!schedule.expression && !schedule.interval_secs && !schedule.oneshot_at) {
        log::warn(kTarget, "job has no valid schedule — ignored", {{"job", spec.name}});
        return std::nullopt;
    }
    return schedule;
}

// Prefers the expression as next_after does; one that does not parse falls through to the
// interval. A one-shot alone has no gap.
std::optional<std::uint64_t> shortest_gap_secs(const corvane::config::CronJobSpec& spec) {
    if (spec.schedule)
        if (auto expression = CronExpression::parse(*spec.schedule))
            return static_cast<std::uint64_t>(expression->shortest_gap_secs());
    if (spec.interval_secs) return *spec.interval_secs;
    return std::nullopt;
}

// Works on the raw spec, so an expression that failed to parse is still shown as written. An
// interval of 90 reads "every 90s".
std::string schedule_text(const corvane::config::CronJobSpec& spec) {
    if (spec.schedule) return *spec.schedule;
    if (spec.interval_secs) return "every " + std::to_string(*spec.interval_secs) + "s";
    if (spec.oneshot_at) return *spec.oneshot_at;
    return "none";
}

}  // namespace brenlow::cron
