#pragma once
// When a cron job is due: its parsed expression and zone, interval and
// one-shot instant, and the next fire time they give.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brenlow/cron/expression.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/server_config/cron_job.hpp"

namespace brenlow::cron {

// An RFC 3339 date and time with an offset ("Z", "z" or "+hh:mm"; "T", "t" or
// a blank between date and time; any number of fraction digits). None for
// other text and for instants outside the time type's range.
std::optional<corvane::platform::UtcTime> parse_rfc3339_instant(std::string_view text);

// The zone of an IANA name from the system's time-zone database, or the
// database's reason.
corvane::Result<const date::time_zone*> find_zone(const std::string& name);

struct JobSchedule {
    std::optional<CronExpression> expression;
    const date::time_zone* zone = nullptr;  // UTC when null
    std::optional<std::uint64_t> interval_secs;
    std::optional<std::string> oneshot_at;

    // The first rule that applies: the expression (the first match strictly
    // after `reference`), the interval from `base` (or the reference), the
    // one-shot instant (also in the past). None when the rule gives none.
    std::optional<corvane::platform::UtcTime> next_after(corvane::platform::UtcTime reference,
                                                         std::optional<corvane::platform::UtcTime> base) const;
};

// The schedule of a job as the scheduler builds it, with its warnings
// logged under `brenlow::cron`; none when the job has no usable schedule
// ("job has no valid schedule — ignored" logged). An interval or one-shot
// instant that `now` cannot reach within the time type counts as none.
std::optional<JobSchedule> build_schedule(const corvane::config::CronJobSpec& spec, corvane::platform::UtcTime now);

// The shortest time in seconds between two runs the job asks for: the
// closest two times of a valid `schedule` (on its zone's clock), else its
// `interval_secs`; none for a one-shot job or one without a schedule.
std::optional<std::uint64_t> shortest_gap_secs(const corvane::config::CronJobSpec& spec);

// The listing text of a schedule: the expression as written, "every <n>s",
// the one-shot text, or "none".
std::string schedule_text(const corvane::config::CronJobSpec& spec);

}  // namespace brenlow::cron
