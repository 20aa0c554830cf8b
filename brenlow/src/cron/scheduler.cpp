/*
 * Keeps the table of cron jobs and starts their runs from a loop that ticks on a one-second grid.
 * Jobs enter from the store at creation, from the configuration, or by registration at run time;
 * tick picks the due ones, applies their overlap rule and the run bounds, and hands the rest to
 * the runner. finish_run closes a started run by lowering the counts and setting the next due
 * time, or by removing a one-shot. mu_ guards the job table, while each job guards its next and
 * last run with its own mutexes; where both are held, mu_ is taken first.
 */
#include "brenlow/cron/scheduler.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>

#include "brenlow/cron/settings.hpp"
#include "brenlow/outbound/sink_kind.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/platform/timer.hpp"
#include "corvane/util/time_format.hpp"
#include "cron/log_target.hpp"

namespace brenlow::cron {

namespace log = corvane::log;
using corvane::Err;
using corvane::config::CronJobSource;
using corvane::config::CronJobSpec;
using corvane::config::CronOverlap;
using corvane::platform::UtcTime;

namespace {

// The names CORVANE_CRON_SINK_ENV lets sinks of run-time jobs read.
std::vector<std::string> allowed_sink_env() {
    // An unset variable gives an empty list, so sink_secrets_problem then refuses each name its
    // check is asked about.
    std::vector<std::string> names;
    auto list = corvane::platform::get_env("CORVANE_CRON_SINK_ENV");
    if (!list) return names;
    std::size_t start = 0;
    // Runs up to and including the end of the text, so the last name needs no comma after it. "A,
    // B," gives A and B; the empty piece at the end is dropped.
    while (start <= list->size()) {
        std::size_t comma = list->find(',', start);
        if (comma == std::string::npos) comma = list->size();
        std::string name = list->substr(start, comma - start);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(name.begin());
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (!name.empty()) names.push_back(std::move(name));
        start = comma + 1;
    }
    return names;
}

// One run fewer in progress, never below none: the count before.
std::size_t take_one(std::atomic<std::size_t>& count) {
    // A failed exchange reloads `before`, so each retry works from the current count. Stopping at
    // 0 keeps the unsigned count from wrapping round.
    std::size_t before = count.load();
    while (before > 0 && !count.compare_exchange_weak(before, before - 1)) {
    }
    return before;
}

// The history row of a run, written off the I/O thread.
boost::asio::awaitable<void> record_run(std::shared_ptr<CronStore> store, CronRunRow row) {
    // The arguments are taken by value because the coroutine is detached and outlives its caller's
    // frame. The callable only refers to them, which leaves `row` intact for the warning below.
    auto insert = [&store, &row] { return store->insert_run(row); };
    auto inserted = co_await corvane::platform::run_blocking(std::move(insert));
    if (!inserted) log::warn(kTarget, "failed to record cron run", {{"job", row.name}, {"error", inserted.error()}});
}

// Takes the row apart by moving its texts. Its session_id and pid are not carried over to the
// record.
corvane::CronRunRecord run_record(CronRunRow row) {
    corvane::CronRunRecord record;
    record.name = std::move(row.name);
    record.template_ = std::move(row.template_);
    record.status = std::move(row.status);
    record.started_at = std::move(row.started_at);
    record.finished_at = std::move(row.finished_at);
    record.prompt_tokens = row.prompt_tokens;
    record.completion_tokens = row.completion_tokens;
    record.cached_tokens = row.cached_tokens;
    record.cost_usd = row.cost_usd;
    record.error = std::move(row.error);
    return record;
}

}  // namespace

std::optional<UtcTime> ScheduledJob::get_next_run() const {
    std::lock_guard lk(next_mu);
    return next_run;
}

// tick reads next_run under the same mutex, so a time set by run_now or finish_run is never seen
// half written.
void ScheduledJob::set_next_run(std::optional<UtcTime> t) {
    std::lock_guard lk(next_mu);
    next_run = t;
}

corvane::CronJobInfo ScheduledJob::info() const {
    corvane::CronJobInfo info;
    info.name = spec.name;
    info.template_ = template_name();
    info.source = spec.source == CronJobSource::Dynamic ? "dynamic" : "config";
    info.enabled = spec.enabled;
    info.schedule = schedule_text(spec);
    info.prompt = spec.prompt;
    {
        // Held for the copy only; get_next_run takes next_mu after this lock is gone, so the two
        // are not nested.
        std::lock_guard lk(last_mu);
        info.last_run = last_run;
    }
    // A disabled job is never due, whatever time it keeps: it shows none.
    if (spec.enabled)
        if (auto next = get_next_run()) info.next_run = corvane::util::format_rfc3339_offset(*next);
    return info;
}

// Gives the first problem found, or none. Sinks of no known kind, and kinds without a check of
// their own, are passed over here.
std::optional<std::string> sink_secrets_problem(const CronJobSpec& spec) {
    std::optional<std::vector<std::string>> allowed;
    auto check_env = [&](const std::optional<std::string>& name) -> std::optional<std::string> {
        if (!name) return std::nullopt;
        // The list is read from the environment at the first name that needs it, then reused for
        // the remaining sinks of this call.
        if (!allowed) allowed = allowed_sink_env();
        for (const auto& a : *allowed)
            if (a == *name) return std::nullopt;
        return "sink may not read environment variable '" + *name + "'";
    };
    const bool stored = spec.source == CronJobSource::Dynamic;
    for (const auto& sink : spec.notify) {
        const outbound::SinkKind* kind = outbound::find_sink_kind(sink);
        if (!kind || !kind->secrets_problem) continue;
        if (auto problem = kind->secrets_problem(*sink.value(), stored, check_env)) return problem;
    }
    return std::nullopt;
}

// The clock and the runner can be replaced through the options. A max_runs of 0 is raised to 1,
// since with 0 over_bound would refuse every run.
CronScheduler::CronScheduler(const corvane::KernelParts& kernel, std::shared_ptr<CronStore> store,
                             Options options)
    : kernel_(kernel),
      store_(std::move(store)),
      clock_(options.clock ? std::move(options.clock) : WallClock(&corvane::platform::utc_now)),
      runner_(options.runner ? std::move(options.runner) : JobRunner(&run_job)),
      max_runs_(std::max<std::size_t>(options.max_runs.value_or(CronConfig{}.max_runs), 1)) {}

std::shared_ptr<CronScheduler> CronScheduler::create(const corvane::KernelParts& kernel,
                                                     std::shared_ptr<CronStore> store, Options options) {
    // spawn and start_run call shared_from_this, which works only on an object already owned by a
    // shared_ptr. The store may be null; jobs then live in memory only.
    std::shared_ptr<CronScheduler> scheduler(new CronScheduler(kernel, std::move(store), std::move(options)));
    if (scheduler->store_) scheduler->hydrate();
    return scheduler;
}

// Gives null when the spec holds no usable schedule; build_schedule has logged that already.
std::shared_ptr<ScheduledJob> CronScheduler::build_job(CronJobSpec spec) const {
    const UtcTime now = clock_();
    auto schedule = build_schedule(spec, now);
    if (!schedule) return nullptr;
    auto job = std::make_shared<ScheduledJob>(std::move(spec), std::move(*schedule));
    // Written without next_mu because no other thread can hold the new job yet. With no base an
    // interval counts from now: 60 seconds, built at 12:00:00, is first due at 12:01:00.
    job->next_run = job->schedule.next_after(now, std::nullopt);
    return job;
}

// A list that cannot be read leaves the table as it is, and a row that cannot be used is skipped,
// so one bad job does not keep the others from loading.
void CronScheduler::hydrate() {
    auto rows = store_->list_jobs();
    if (!rows) {
        log::warn(kTarget, "failed to list persisted cron jobs", {{"error", rows.error()}});
        return;
    }
    for (auto& [name, text] : *rows) {
        auto spec = CronJobSpec::from_json_text(text);
        if (!spec) {
            log::warn(kTarget, "failed to deserialize persisted cron job",
                      {{"job", name}, {"error", spec.error().text()}});
            continue;
        }
        // Set here whatever the stored text says: set_config_jobs removes the jobs marked Config,
        // and a stored job must survive that.
        spec->source = CronJobSource::Dynamic;
        auto job = build_job(std::move(*spec));
        if (!job) continue;
        log::info(kTarget, "hydrated dynamic cron job", {{"job", name}});
        std::lock_guard lk(mu_);
        jobs_[name] = std::move(job);
    }
}

void CronScheduler::set_config_jobs(std::vector<CronJobSpec> specs) {
    for (auto& spec : specs) {
        // Both fields are filled in before the comparison with the previous specs below; otherwise
        // an unchanged job would look changed and be rebuilt.
        spec.source = CronJobSource::Config;
        if (!spec.template_) spec.template_ = spec.name;
    }
    // Unchanged configuration jobs keep their objects; the rest are built
    // outside the lock (building may log).
    std::unordered_map<std::string, std::shared_ptr<ScheduledJob>> previous;
    {
        std::lock_guard lk(mu_);
        for (const auto& [name, job] : jobs_)
            if (job->spec.source == CronJobSource::Config) previous.emplace(name, job);
    }
    std::vector<std::pair<std::string, std::shared_ptr<ScheduledJob>>> built;
    built.reserve(specs.size());
    for (auto& spec : specs) {
        auto kept = previous.find(spec.name);
        // Keeping the object keeps its next due time, its run counts and its last run. A rebuilt
        // interval job would start counting again from now.
        if (kept != previous.end() && kept->second->spec == spec) {
            built.emplace_back(spec.name, kept->second);
            continue;
        }
        // Copied first, because build_job takes the spec by move.
        std::string name = spec.name;
        if (auto job = build_job(std::move(spec))) built.emplace_back(std::move(name), std::move(job));
    }
    // Old jobs leave and new ones enter under one lock, so a tick sees either the former set or
    // the new one. A configuration job takes the place of a dynamic job of the same name in the
    // table; the stored row is not touched.
    std::lock_guard lk(mu_);
    std::erase_if(jobs_, [](const auto& entry) { return entry.second->spec.source == CronJobSource::Config; });
    for (auto& [name, job] : built) jobs_[name] = std::move(job);
}

void CronScheduler::spawn(boost::asio::any_io_executor executor) {
    // The loop has no exit and holds this pointer, so the scheduler lives as long as the coroutine
    // does.
    auto self = shared_from_this();
    boost::asio::co_spawn(
        executor,
        [self, executor]() -> boost::asio::awaitable<void> {
            using std::chrono::seconds;
            // The grid is laid on the monotonic clock, so a change of the wall clock moves due
            // times but not the pace of the ticks.
            const auto start = corvane::platform::mono_now();
            std::int64_t ticks = 0;
            while (true) {
                self->tick(executor);
                ++ticks;
                // Missed ticks are not made up: the next one keeps to the grid.
                const auto behind = corvane::platform::mono_now() - start;
                // The next grid second not yet reached. If the first tick ends 3.4 seconds after
                // the start, this is 3 + 1 = 4, and the loop sleeps until second 4 instead of
                // running ticks 1 to 3 late.
                const auto done = std::chrono::duration_cast<seconds>(behind).count() + 1;
                if (done > ticks) ticks = done;
                co_await corvane::platform::sleep_until(start + seconds(ticks));
            }
        },
        boost::asio::detached);
}

// Works in two steps: due jobs are collected under mu_, then handled without it, so that starting
// or logging a run does not hold up other users of the table. The shared pointers keep a job alive
// if it is removed in between.
void CronScheduler::tick(const boost::asio::any_io_executor& executor) {
    const UtcTime now = clock_();
    std::vector<std::shared_ptr<ScheduledJob>> due;  // allocates only when a job is due
    {
        std::lock_guard lk(mu_);
        for (const auto& [name, job] : jobs_) {
            if (!job->spec.enabled) continue;
            std::lock_guard nl(job->next_mu);
            if (job->next_run && *job->next_run <= now) due.push_back(job);
        }
    }
    for (auto& job : due) {
        const bool running = job->running.load();
        switch (job->spec.overlap) {
            case CronOverlap::Skip:
                if (running) {
                    // Clearing the time stops the job from coming up again each second; finish_run
                    // sets the next one when the run ends.
                    job->set_next_run(std::nullopt);
                    continue;
                }
                break;
            case CronOverlap::Queue:
                if (running) {
                    // A flag and not a count: however often the job comes due during a run, one
                    // more run follows it.
                    job->queued.store(true);
                    job->set_next_run(std::nullopt);
                    continue;
                }
                break;
            case CronOverlap::Parallel:
                // Runs may overlap here, so only over_bound limits them.
                break;
        }
        // A started run consumes its due time, and so does a skipped one.
        job->set_next_run(job->spec.oneshot_at ? std::nullopt : job->schedule.next_after(now, now));
        // The due time has been moved on already, so a run refused here is not tried again at the
        // next tick.
        if (auto reason = over_bound(*job)) {
            skip_run(executor, job, std::move(*reason));
            continue;
        }
        start_run(executor, std::move(job));
    }
}

// The job's own bound is tested first and so names the reason when both are reached. A
// max_parallel of 0 counts as 1; with 2, a third run is refused while two are in progress.
std::optional<std::string> CronScheduler::over_bound(const ScheduledJob& job) const {
    const std::uint64_t own = std::max<std::uint64_t>(job.spec.max_parallel, 1);
    if (job.in_progress.load() >= own)
        return "the job has " + std::to_string(own) + (own == 1 ? " run" : " runs") + " in progress (max_parallel)";
    if (runs_in_progress_.load() >= max_runs_)
        return std::to_string(max_runs_) + (max_runs_ == 1 ? " cron run is" : " cron runs are") +
               " in progress (cron.max_runs)";
    return std::nullopt;
}

// Leaves a trace of a run that did not happen, with the same start and finish time. No count was
// raised for it, so finish_run must not be called for it.
void CronScheduler::skip_run(const boost::asio::any_io_executor& executor, const std::shared_ptr<ScheduledJob>& job,
                             std::string reason) {
    log::warn(kTarget, "cron run skipped", {{"job", job->spec.name}, {"reason", reason}});
    const std::string at = corvane::util::format_rfc3339_offset(clock_());
    corvane::CronRunRecord record;
    record.name = job->spec.name;
    record.template_ = job->template_name();
    record.status = "skipped";
    record.started_at = at;
    record.finished_at = at;
    // Copied, as the store row takes the text by move further down.
    record.error = reason;
    {
        std::lock_guard lk(job->last_mu);
        job->last_run = record;
    }
    if (!store_) return;
    CronRunRow row;
    row.name = job->spec.name;
    row.template_ = job->spec.template_.value_or("");
    row.started_at = at;
    row.finished_at = at;
    row.status = "skipped";
    row.error = std::move(reason);
    boost::asio::co_spawn(executor, record_run(store_, std::move(row)), boost::asio::detached);
}

void CronScheduler::start_run(const boost::asio::any_io_executor& executor, std::shared_ptr<ScheduledJob> job) {
    // Counted before the coroutine is launched, so later jobs of the same tick see it: with
    // max_runs_ 1 and two jobs due, the first starts and the second is skipped.
    job->running.store(true);
    job->in_progress.fetch_add(1);
    runs_in_progress_.fetch_add(1);
    boost::asio::co_spawn(executor, runner_(shared_from_this(), std::move(job)), boost::asio::detached);
}

boost::asio::awaitable<void> CronScheduler::finish_run(std::shared_ptr<ScheduledJob> job) {
    // Each run the tick started ends here once; one it did not start (a
    // direct run) counts nothing.
    if (take_one(job->in_progress) <= 1) job->running.store(false);
    // The total goes down after the job's own count, by the same rule that stops at 0.
    take_one(runs_in_progress_);
    if (!job->spec.oneshot_at) {
        const UtcTime t = clock_();
        // Reads and clears the flag in one step. The queued run is not started here: it becomes
        // due now, and the next tick starts it under the usual bounds.
        if (job->queued.exchange(false)) {
            job->set_next_run(t);
        } else {
            // Replaces the time tick set at the start, so an interval counts from the end of the
            // run: 60 seconds, started at 12:00:00 and finished at 12:00:20, is next due at
            // 12:01:20.
            job->set_next_run(job->schedule.next_after(t, t));
        }
        co_return;
    }
    bool removed = false;
    {
        std::lock_guard lk(mu_);
        auto it = jobs_.find(job->spec.name);
        // Only this job: a registration of the name made during the run stays.
        if (it != jobs_.end() && it->second == job) {
            jobs_.erase(it);
            removed = true;
        }
    }
    // The delete waits until mu_ is released, since a mutex must not be held across a co_await
    // that may resume on another thread. If the name now belongs to another job, its stored row
    // stays too.
    if (removed && store_) {
        // A named callable: a temporary one holding texts is not safe in a co_await with g++ 12.
        auto work = [store = store_, name = job->spec.name] { return store->delete_job(name); };
        (void)co_await corvane::platform::run_blocking(std::move(work));
    }
}

// The returned pointer keeps the job usable even if it is removed from the table afterwards.
std::shared_ptr<ScheduledJob> CronScheduler::find(const std::string& name) const {
    std::lock_guard lk(mu_);
    auto it = jobs_.find(name);
    return it == jobs_.end() ? nullptr : it->second;
}

// Checks come first, then the store, then the table, so a failure at one step leaves the table
// unchanged. The job is built from a copy because the spec is still needed below.
corvane::Result<void> CronScheduler::register_dynamic(CronJobSpec spec) {
    auto job = build_job(spec);
    if (!job) return Err{std::string("job has no valid schedule (set schedule, interval_secs, or oneshot_at)")};
    if (auto problem = sink_secrets_problem(spec)) return Err{std::move(*problem)};
    if (spec.source == CronJobSource::Dynamic && store_) {
        auto stored = store_->upsert_job(spec.name, "dynamic", spec.write_stored_json());
        if (!stored) return Err{stored.error()};
    }
    {
        std::lock_guard lk(mu_);
        // Replaces a job of the same name. A run of the old one keeps its own object, and
        // finish_run compares pointers, so its end does not remove the new job.
        jobs_[spec.name] = std::move(job);
    }
    log::info(kTarget, "cron job registered", {{"job", spec.name}});
    return {};
}

// An unknown name gives false, not an error. The table entry goes first, so no later tick can pick
// the job while the store works; a run already in progress is not stopped.
corvane::Result<bool> CronScheduler::cancel_job(const std::string& name) {
    {
        std::lock_guard lk(mu_);
        if (jobs_.erase(name) == 0) return false;
    }
    if (store_) {
        auto deleted = store_->delete_job(name);
        if (!deleted) return Err{deleted.error()};
    }
    log::info(kTarget, "cron job cancelled", {{"job", name}});
    return true;
}

corvane::Result<void> CronScheduler::run_now(const std::string& name) {
    auto job = find(name);
    if (!job) return Err{"no such cron job: " + name};
    // Only makes the job due; the next tick starts it, so its overlap rule and the run bounds
    // still apply.
    job->set_next_run(clock_());
    log::info(kTarget, "cron job triggered manually (run now)", {{"job", name}});
    return {};
}

std::vector<corvane::CronJobInfo> CronScheduler::list_jobs() const {
    std::vector<corvane::CronJobInfo> out;
    std::vector<std::shared_ptr<ScheduledJob>> jobs;
    {
        std::lock_guard lk(mu_);
        out.reserve(jobs_.size());
        jobs.reserve(jobs_.size());
        for (const auto& [name, job] : jobs_) {
            // Both lists grow together: entry i of one and entry i of the other are the same job,
            // which fill_stored_last_runs relies on. The store is asked only after mu_ is
            // released.
            out.push_back(job->info());
            jobs.push_back(job);
        }
    }
    if (store_) fill_stored_last_runs(out, jobs);
    return out;
}

// A job that has not run since it was registered (since the server started,
// or since its file changed) shows the newest run of its name in the store:
// the one the runs list shows. The job keeps it until it runs again.
void CronScheduler::fill_stored_last_runs(std::vector<corvane::CronJobInfo>& infos,
                                          const std::vector<std::shared_ptr<ScheduledJob>>& jobs) const {
    std::vector<std::string> names;
    for (const auto& info : infos)
        if (!info.last_run) names.push_back(info.name);
    if (names.empty()) return;
    auto rows = store_->last_runs(names);
    if (!rows) {
        log::warn(kTarget, "failed to read the last cron runs", {{"error", rows.error()}});
        return;
    }
    for (auto& row : *rows) {
        corvane::CronRunRecord record = run_record(std::move(row));
        for (std::size_t i = 0; i < infos.size(); ++i) {
            if (infos[i].name != record.name || infos[i].last_run) continue;
            infos[i].last_run = record;
            std::lock_guard lk(jobs[i]->last_mu);
            // Tested again under the lock: a run may have set a newer record since the infos were
            // copied, and the stored one must not replace it.
            if (!jobs[i]->last_run) jobs[i]->last_run = record;
        }
    }
}

// A limit below 1 is raised to 1. Without a store, or when reading fails, the list is empty.
std::vector<corvane::CronRunRecord> CronScheduler::list_runs(std::int64_t limit) const {
    if (!store_) return {};
    auto rows = store_->list_runs(limit < 1 ? 1 : limit, 0);
    if (!rows) {
        log::warn(kTarget, "failed to list cron runs", {{"error", rows.error()}});
        return {};
    }
    std::vector<corvane::CronRunRecord> out;
    out.reserve(rows->size());
    for (auto& row : *rows) out.push_back(run_record(std::move(row)));
    return out;
}

}  // namespace brenlow::cron
