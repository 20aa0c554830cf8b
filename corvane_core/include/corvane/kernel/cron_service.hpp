#pragma once
// The cron scheduler as the kernel's service slot and scripts see it
// (declared in services.hpp; the scheduler itself implements it).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/config/cron_job.hpp"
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

    // The members in ascending name order.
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
