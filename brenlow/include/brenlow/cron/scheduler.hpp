#pragma once
// The cron scheduler: every registered job with its schedule and next fire
// time, a one-second tick that starts the due ones, and the kernel's cron
// service (register, cancel, run now, list jobs and runs).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "brenlow/cron/schedule.hpp"
#include "brenlow/cron/store.hpp"
#include "corvane/kernel/cron_service.hpp"
#include "corvane/kernel/kernel_parts.hpp"

namespace brenlow::cron {

// One registered job, shared by the table and the runs in progress.
struct ScheduledJob {
    ScheduledJob(corvane::config::CronJobSpec s, JobSchedule sch) : spec(std::move(s)), schedule(std::move(sch)) {}

    const corvane::config::CronJobSpec spec;
    const JobSchedule schedule;

    mutable std::mutex next_mu;
    std::optional<corvane::platform::UtcTime> next_run;  // under next_mu
    mutable std::mutex last_mu;
    std::optional<corvane::CronRunRecord> last_run;  // under last_mu
    std::atomic<bool> running{false};
    std::atomic<bool> queued{false};
    std::atomic<std::size_t> in_progress{0};  // runs started and not finished

    // The template the job runs: its own, or its name.
    const std::string& template_name() const { return spec.template_ ? *spec.template_ : spec.name; }
    std::optional<corvane::platform::UtcTime> get_next_run() const;
    void set_next_run(std::optional<corvane::platform::UtcTime> t);
    corvane::CronJobInfo info() const;
};

class CronScheduler;
using JobRunner = std::function<boost::asio::awaitable<void>(std::shared_ptr<CronScheduler>,
                                                             std::shared_ptr<ScheduledJob>)>;
using WallClock = std::function<corvane::platform::UtcTime()>;

class CronScheduler final : public corvane::CronService, public std::enable_shared_from_this<CronScheduler> {
public:
    struct Options {
        WallClock clock;    // the UTC time; platform::utc_now when empty
        JobRunner runner;   // one run of a job; run_job when empty
        // Runs of all jobs in progress at once (cron.max_runs; 0 reads as
        // 1); none: the setting's default.
        std::optional<std::size_t> max_runs;
    };

    // Builds the scheduler; with a store, the dynamic jobs it holds are
    // read back (a row that no longer reads is logged, skipped and kept).
    // Runs the store's statements on the calling thread.
    static std::shared_ptr<CronScheduler> create(const corvane::KernelParts& kernel, std::shared_ptr<CronStore> store,
                                                 Options options = {});

    // Replaces the configuration jobs by `specs` (source set to config, a
    // missing template filled with the name). A job whose specification is
    // unchanged keeps its object: next fire time, last run and run flags.
    void set_config_jobs(std::vector<corvane::config::CronJobSpec> specs);

    // Starts the one-second tick on `executor`; runs start there too.
    void spawn(boost::asio::any_io_executor executor);
    // One tick at the clock's current time: starts the due jobs on `executor`.
    void tick(const boost::asio::any_io_executor& executor);

    corvane::Result<void> register_dynamic(corvane::config::CronJobSpec spec) override;
    corvane::Result<bool> cancel_job(const std::string& name) override;
    corvane::Result<void> run_now(const std::string& name) override;
    // A job's last run is its last run since it was registered, else the
    // newest run of its name in the store (a run before a restart, or before
    // its file changed): the one list_runs shows.
    std::vector<corvane::CronJobInfo> list_jobs() const override;
    std::vector<corvane::CronRunRecord> list_runs(std::int64_t limit) const override;

    // The end of a run: the flag cleared, the job rescheduled from now (or
    // due at once when a run was queued), or a one-shot job removed from
    // the table and the store.
    boost::asio::awaitable<void> finish_run(std::shared_ptr<ScheduledJob> job);

    // The job of a name, if registered.
    std::shared_ptr<ScheduledJob> find(const std::string& name) const;

    // The kernel parts, while the kernel lives (the kernel holds the
    // scheduler as its cron service, so the scheduler holds them weakly).
    std::optional<corvane::KernelParts> kernel() const { return kernel_.lock(); }
    const std::shared_ptr<CronStore>& store() const { return store_; }
    corvane::platform::UtcTime now() const { return clock_(); }

private:
    CronScheduler(const corvane::KernelParts& kernel, std::shared_ptr<CronStore> store, Options options);
    std::shared_ptr<ScheduledJob> build_job(corvane::config::CronJobSpec spec) const;
    void hydrate();
    void fill_stored_last_runs(std::vector<corvane::CronJobInfo>& infos,
                               const std::vector<std::shared_ptr<ScheduledJob>>& jobs) const;
    void start_run(const boost::asio::any_io_executor& executor, std::shared_ptr<ScheduledJob> job);
    // Why a due run of the job may not start now (its own or the overall
    // bound of runs in progress); none when it may.
    std::optional<std::string> over_bound(const ScheduledJob& job) const;
    // A due run that did not start: logged, kept as the job's last run and
    // recorded in the store with the status "skipped".
    void skip_run(const boost::asio::any_io_executor& executor, const std::shared_ptr<ScheduledJob>& job,
                  std::string reason);

    corvane::WeakKernelParts kernel_;
    std::shared_ptr<CronStore> store_;
    WallClock clock_;
    JobRunner runner_;
    std::size_t max_runs_;
    std::atomic<std::size_t> runs_in_progress_{0};

    mutable std::mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<ScheduledJob>> jobs_;
};

// One run of a job: the prompt to the agent in a session of its own, the
// history row, the job's last run and the deliveries, then the end of the run.
boost::asio::awaitable<void> run_job(std::shared_ptr<CronScheduler> scheduler, std::shared_ptr<ScheduledJob> job);

// Why a job registered at run time may not have its sinks: an inline SMTP
// password in a stored job, or an environment variable outside
// CORVANE_CRON_SINK_ENV; none when it may.
std::optional<std::string> sink_secrets_problem(const corvane::config::CronJobSpec& spec);

}  // namespace brenlow::cron
