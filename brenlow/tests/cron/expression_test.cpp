// Cron expressions and the next fire times of job schedules.
#include <gtest/gtest.h>

#include "brenlow/cron/schedule.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/time_format.hpp"

namespace brenlow::cron {
namespace {

using corvane::platform::UtcTime;

// For fixed test times only: the value is taken without a check, so the text must be readable.
UtcTime at(const char* text) { return parse_rfc3339_instant(text).value(); }

// Turns a missing time into the word "none", so that rows can hold both outcomes in one text
// column.
std::string show(const std::optional<UtcTime>& t) {
    return t ? corvane::util::format_rfc3339_offset(*t) : std::string("none");
}

// The closest two runs a job asks for: what an operator limited to
// templates is held to.
TEST(CronSchedule, ShortestGapBetweenRuns) {
    struct Row {
        const char* schedule;  // nullptr: none
        std::optional<std::uint64_t> interval;
        std::optional<std::uint64_t> gap;
    };
    // With 9 and 17 o'clock the gaps are 8 hours by day and 16 overnight, and the smaller one
    // counts. The day fields do not widen the result: Monday runs are a week apart, yet 86400 is
    // expected.
    const Row rows[] = {
        {"* * * * * *", std::nullopt, 1},
        {"*/30 * * * * *", std::nullopt, 30},
        {"0 * * * * *", std::nullopt, 60},
        {"0,59 * * * * *", std::nullopt, 1},         // 12:00:59 to 12:01:00
        {"10,20 0 0 * * *", std::nullopt, 10},
        {"0 0 9,17 * * *", std::nullopt, 8 * 3600},
        {"0 0 0 * * *", std::nullopt, 86400},
        {"59 59 23 * * *", std::nullopt, 86400},
        {"0,59 0,59 0,23 * * *", std::nullopt, 1},   // 23:59:59 to 0:00:00 of the next day
        {"0-5 0 0 1 1 *", std::nullopt, 1},          // once a year, six runs a second apart
        {"0 30 7 * * Mon", std::nullopt, 86400},
        {"not a schedule", 300, 300},                // the interval when the schedule does not read
        {"0 * * * * *", 5, 60},                      // a valid schedule wins
        {nullptr, 5, 5},
        {nullptr, std::nullopt, std::nullopt},       // one-shot or none
    };
    for (const auto& row : rows) {
        corvane::config::CronJobSpec spec;
        // The schedule is an optional string, and a std::string can't be built from a null
        // pointer, so the field is left unset instead.
        if (row.schedule) spec.schedule = row.schedule;
        spec.interval_secs = row.interval;
        EXPECT_EQ(shortest_gap_secs(spec), row.gap) << (row.schedule ? row.schedule : "(none)");
    }
}

// Fields run from seconds to day of week, with an optional year. The result is strictly later than
// the reference: at exactly 12:05:00 the next fifth minute is 12:10:00.
TEST(CronExpression, NextFireTimes) {
    struct Row {
        const char* name;
        const char* expression;
        const char* zone;  // nullptr: UTC
        const char* reference;
        const char* expected;
    };
    // When day of month and weekday are both restricted, both must match: from January 2026, "13 *
    // FRI" first fires on Friday, 13 February. A start with a step runs to the end of the field,
    // so 10/25 means seconds 10 and 35. A date that never comes, such as 30 February, must end the
    // search with no result.
    const Row rows[] = {
        {"every_fifth_minute", "0 */5 * * * *", nullptr, "2026-03-01T12:01:30Z", "2026-03-01T12:05:00+00:00"},
        {"strictly_after", "0 */5 * * * *", nullptr, "2026-03-01T12:05:00Z", "2026-03-01T12:10:00+00:00"},
        {"fraction_of_a_second", "0 */5 * * * *", nullptr, "2026-03-01T12:04:59.999Z", "2026-03-01T12:05:00+00:00"},
        {"year_field", "0 0 0 1 1 * 2030", nullptr, "2026-03-01T00:00:00Z", "2030-01-01T00:00:00+00:00"},
        {"year_passed", "0 0 0 1 1 * 2020-2025", nullptr, "2026-03-01T00:00:00Z", "none"},
        {"list", "0 15,45 9 * * *", nullptr, "2026-03-01T09:20:00Z", "2026-03-01T09:45:00+00:00"},
        {"range_and_weekdays", "0 0 9-17 * * MON-FRI", nullptr, "2026-02-28T10:00:00Z", "2026-03-02T09:00:00+00:00"},
        {"step_of_seconds", "*/20 * * * * *", nullptr, "2026-03-01T12:00:41Z", "2026-03-01T12:01:00+00:00"},
        {"step_from_value", "10/25 * * * * *", nullptr, "2026-03-01T12:00:36Z", "2026-03-01T12:01:10+00:00"},
        {"month_names_any_case", "0 0 12 1 JAN,jul ?", nullptr, "2026-02-01T00:00:00Z", "2026-07-01T12:00:00+00:00"},
        {"sunday_as_seven", "0 0 8 * * 7", nullptr, "2026-03-01T09:00:00Z", "2026-03-08T08:00:00+00:00"},
        {"sunday_as_name", "0 0 8 ? * sun", nullptr, "2026-03-01T07:00:00Z", "2026-03-01T08:00:00+00:00"},
        {"day_and_weekday_both", "0 0 0 13 * FRI", nullptr, "2026-01-01T00:00:00Z", "2026-02-13T00:00:00+00:00"},
        {"never_february_30", "0 0 0 30 2 *", nullptr, "2026-01-01T00:00:00Z", "none"},
        {"leap_day", "0 0 0 29 2 *", nullptr, "2026-01-01T00:00:00Z", "2028-02-29T00:00:00+00:00"},
        {"zone_local_clock", "0 0 9 * * *", "Europe/Berlin", "2026-03-01T12:00:00Z", "2026-03-02T08:00:00+00:00"},
        {"gap_skipped", "0 30 2 * * *", "Europe/Berlin", "2026-03-28T12:00:00Z", "2026-03-30T00:30:00+00:00"},
        {"repeated_first_pass", "0 30 2 * * *", "Europe/Berlin", "2026-10-24T12:00:00Z", "2026-10-25T00:30:00+00:00"},
        {"repeated_second_pass", "0 30 2 * * *", "Europe/Berlin", "2026-10-25T00:30:00Z", "2026-10-25T01:30:00+00:00"},
        {"after_repeated_hour", "0 30 2 * * *", "Europe/Berlin", "2026-10-25T01:30:00Z", "2026-10-26T01:30:00+00:00"},
        {"earlier_minute_in_second_pass", "0 0,15 2 * * *", "Europe/Berlin", "2026-10-25T00:40:00Z",
         "2026-10-25T01:00:00+00:00"},
    };
    for (const auto& row : rows) {
        auto expr = CronExpression::parse(row.expression);
        ASSERT_TRUE(expr) << row.name << ": " << expr.error();
        // A null zone means UTC; with a zone, the fields are matched against its local clock and
        // the result is converted back.
        const date::time_zone* zone = row.zone ? find_zone(row.zone).value() : nullptr;
        // In Berlin, 02:30 does not exist on 29 March 2026, so that day is skipped. On 25 October
        // it comes twice, at 00:30 and 01:30 UTC, and both fire. From 00:40 UTC, which is 02:40
        // local, the next match for minutes 0 and 15 is the second 02:00, at 01:00 UTC: the local
        // clock reads earlier although time has moved on, so a search forward in local time alone
        // would miss it.
        EXPECT_EQ(show(expr->next_after(at(row.reference), zone)), row.expected) << row.name;
    }
}

TEST(CronExpression, RefusedTexts) {
    struct Row {
        const char* text;
        const char* error;
    };
    // The number of fields is reported first; after that the message quotes the bad part and names
    // its field. Five-field cron text is refused, not padded with seconds. Weekday 7 is accepted
    // elsewhere as Sunday, but 8 is out of range.
    const Row rows[] = {
        {"*/5 * * * *", "expected 6 or 7 fields, found 5"},
        {"", "expected 6 or 7 fields, found 0"},
        {"0 0 0 1 1 * 2030 x", "expected 6 or 7 fields, found 8"},
        {"60 * * * * *", "invalid value '60' in second field"},
        {"0 * * 0 * *", "invalid value '0' in day of month field"},
        {"0 * * * 13 *", "invalid value '13' in month field"},
        {"0 * * * * 8", "invalid value '8' in day of week field"},
        {"0 * * * FOO *", "invalid value 'FOO' in month field"},
        {"0 10-5 * * * *", "invalid range '10-5' in minute field"},
        {"*/0 * * * * *", "invalid step '0' in second field"},
        {"0 1,,2 * * * *", "invalid item '1,,2' in minute field"},
        {"0 0 0 1 1 * 1969", "invalid value '1969' in year field"},
    };
    for (const auto& row : rows) {
        auto expr = CronExpression::parse(row.text);
        ASSERT_FALSE(expr) << row.text;
        EXPECT_EQ(expr.error(), row.error) << row.text;
    }
}

// Sets no schedule, interval or one-shot time, so each test adds just the timing it is about.
corvane::config::CronJobSpec spec_named(const char* name) {
    corvane::config::CronJobSpec spec;
    spec.name = name;
    spec.prompt = "p";
    return spec;
}

TEST(JobSchedule, BuildRulesAndWarnings) {
    const UtcTime now = at("2026-03-01T12:00:00.5Z");
    // One capture serves the whole test, so the counts below are totals up to that point and
    // depend on the order of the blocks.
    corvane::log::ScopedCapture logs;

    auto five = spec_named("five");
    five.schedule = "*/5 * * * *";
    EXPECT_FALSE(build_schedule(five, now));
    EXPECT_EQ(logs->count("invalid cron expression"), 1u);
    EXPECT_EQ(logs->count("job has no valid schedule — ignored"), 1u);

    // An unknown zone is not fatal, unlike a bad expression: the job is kept and 09:00 is taken as
    // UTC.
    auto zoned = spec_named("zoned");
    zoned.schedule = "0 0 9 * * *";
    zoned.timezone = "Mars/Olympus_Mons";
    auto schedule = build_schedule(zoned, now);
    ASSERT_TRUE(schedule);
    EXPECT_EQ(logs->count("invalid timezone — falling back to UTC"), 1u);
    EXPECT_EQ(show(schedule->next_after(now, std::nullopt)), "2026-03-02T09:00:00+00:00");

    // The cron text wins over the interval, which would have given 12:01:00.500.
    auto both = spec_named("both");
    both.schedule = "0 0 * * * *";
    both.interval_secs = 60;
    EXPECT_EQ(show(build_schedule(both, now)->next_after(now, std::nullopt)), "2026-03-01T13:00:00+00:00");

    // Without a finished run the interval counts from the given time and keeps its fraction,
    // 12:00:00.5 plus 60 s. After a run it counts from the end of that run: 12:01:07 gives
    // 12:02:07.
    auto interval = spec_named("interval");
    interval.interval_secs = 60;
    auto every = build_schedule(interval, now).value();
    EXPECT_EQ(show(every.next_after(now, std::nullopt)), "2026-03-01T12:01:00.500+00:00");
    const UtcTime ended = at("2026-03-01T12:01:07Z");
    EXPECT_EQ(show(every.next_after(ended, ended)), "2026-03-01T12:02:07+00:00");

    // The largest 64-bit interval must be refused rather than wrap around when added to a time.
    // The well-formed one-shot date in the year 9999 is refused as well.
    auto huge = spec_named("huge");
    huge.interval_secs = 18446744073709551615ull;
    EXPECT_FALSE(build_schedule(huge, now));
    auto far = spec_named("far");
    far.oneshot_at = "9999-01-01T00:00:00Z";
    EXPECT_FALSE(build_schedule(far, now));

    // Unreadable one-shot text is handled differently from a bad cron text: a schedule is still
    // built, but it has no next time.
    auto unreadable = spec_named("unreadable");
    unreadable.oneshot_at = "tomorrow at noon";
    auto kept = build_schedule(unreadable, now);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->next_after(now, std::nullopt));
}

TEST(JobSchedule, OneShotForms) {
    struct Row {
        const char* text;
        const char* expected;
    };
    // T, t or a space may separate date and time, and Z may be lower case, but an offset is
    // required. Offsets are subtracted to reach UTC: 07:00 at +02:00 is 05:00, and 07:00:00.25 at
    // -01:30 is 08:30:00.250.
    const Row rows[] = {
        {"2026-03-01T07:00:00Z", "2026-03-01T07:00:00+00:00"},
        {"2026-03-01t07:00:00+02:00", "2026-03-01T05:00:00+00:00"},
        {"2026-03-01 07:00:00.25-01:30", "2026-03-01T08:30:00.250+00:00"},
        {"2020-01-01T00:00:00z", "2020-01-01T00:00:00+00:00"},  // in the past: due at once
        {"2026-03-01T07:00:00", "none"},
        {"2026-02-30T07:00:00Z", "none"},
        {"2026-03-01_07:00:00Z", "none"},
        {"2026-03-01T07:00:00Z trailing", "none"},
    };
    for (const auto& row : rows) EXPECT_EQ(show(parse_rfc3339_instant(row.text)), row.expected) << row.text;
}

// The same spec gains one field per step, from lowest to highest priority: one-shot, interval,
// cron text. The text is shown as written even if it would not parse, whereas shortest_gap_secs
// falls back to the interval in that case.
TEST(JobSchedule, ListingText) {
    auto spec = spec_named("j");
    EXPECT_EQ(schedule_text(spec), "none");
    spec.oneshot_at = "2026-03-01T07:00:00Z";
    EXPECT_EQ(schedule_text(spec), "2026-03-01T07:00:00Z");
    spec.interval_secs = 300;
    EXPECT_EQ(schedule_text(spec), "every 300s");
    spec.schedule = "not a cron text";
    EXPECT_EQ(schedule_text(spec), "not a cron text");
}

}  // namespace
}  // namespace brenlow::cron
