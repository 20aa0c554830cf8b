#pragma once
// The cron scheduler as the kernel's service slot and scripts see it
// (declared in services.hpp; the scheduler itself implements it).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/write.hpp"
#include "corvane/server_config/cron_job.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane {

// One run of a cron job.
struct CronRunRecord {
    std::string name;
    std::string template_;  // key `template`
    std::string status;
    std::string started_at;
    std::optional<std::string> finished_at;
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t cached_tokens = 0;
    double cost_usd = 0.0;
    std::optional<std::string> error;

    // The members in ascending name order; a cost that is not finite as null.
    Json to_json() const;
};

// One job of the job table.
struct CronJobInfo {
    std::string name;
    std::string template_;  // key `template`
    std::string source;     // "config" or "dynamic"
    bool enabled = true;
    std::string schedule;
    std::string prompt;
    std::optional<CronRunRecord> last_run;
    std::optional<std::string> next_run;

    // The members in ascending name order.
    Json to_json() const;
};

}  // namespace corvane

namespace corvane::config {

template <>
struct Describe<CronRunRecord> {
    using T = CronRunRecord;
    static constexpr std::string_view name = "CronRunRecord";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(cached_tokens), CORVANE_FIELD(completion_tokens), CORVANE_FIELD(cost_usd), CORVANE_FIELD(error),
        CORVANE_FIELD(finished_at), CORVANE_FIELD(name), CORVANE_FIELD(prompt_tokens), CORVANE_FIELD(started_at),
        CORVANE_FIELD(status), field("template", &T::template_),
    };
};

template <>
struct Describe<CronJobInfo> {
    using T = CronJobInfo;
    static constexpr std::string_view name = "CronJobInfo";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(enabled), CORVANE_FIELD(last_run), CORVANE_FIELD(name), CORVANE_FIELD(next_run),
        CORVANE_FIELD(prompt), CORVANE_FIELD(schedule), CORVANE_FIELD(source), field("template", &T::template_),
    };
};

}  // namespace corvane::config

namespace corvane {

inline Json CronRunRecord::to_json() const { return config::to_json(*this); }
inline Json CronJobInfo::to_json() const { return config::to_json(*this); }

class CronService {
public:
    virtual ~CronService() = default;
    // Parses the schedule, stores a dynamic job in the cron store (when there
    // is one) and puts the job into the table, replacing one of the same name.
    // Fails with "job has no valid schedule (set schedule, interval_secs, or
    // oneshot_at)" or the store's error text.
    virtual Result<void> register_dynamic(config::CronJobSpec spec) = 0;
    // Removes the job; whether one was removed, or the store's error text.
    virtual Result<bool> cancel_job(const std::string& name) = 0;
    // Makes the job due at once (the next tick starts it under its enabled
    // flag and overlap policy); "no such cron job: <name>" when none.
    virtual Result<void> run_now(const std::string& name) = 0;
    // A snapshot of the job table in its own order.
    virtual std::vector<CronJobInfo> list_jobs() const = 0;
    // The newest run records of all jobs from the cron store, newest first,
    // at most `limit` of them but at least one; empty without a store.
    virtual std::vector<CronRunRecord> list_runs(std::int64_t limit) const = 0;
};

}  // namespace corvane
