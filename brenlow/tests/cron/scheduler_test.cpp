// The scheduler's table, tick and cron service with a scripted run and a
// clock the test moves.
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "brenlow/outbound/sink_records.hpp"
#include "brenlow/cron/scheduler.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/util/time_format.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace brenlow::cron {
namespace {

using corvane::config::CronJobSource;
using corvane::config::CronJobSpec;
using corvane::config::CronOverlap;
using corvane::config::CronSink;
using corvane::platform::UtcTime;
using namespace std::chrono_literals;

UtcTime time_at(const char* text) { return parse_rfc3339_instant(text).value(); }

// A scheduler whose runs only record that they started; a run ends when the
// test says so (or at once with `finish_at_once`).
struct Harness {
    // Both callbacks capture this, so a harness has to stay where it was built for as long as its
    // scheduler uses them. The kernel is null because the scripted runner asks no model. The
    // members are initialized before this body runs, so the clock can already be read while
    // create() loads stored jobs.
    explicit Harness(std::shared_ptr<CronStore> store = nullptr, bool finish_at_once = false, std::size_t max_runs = 8) {
        CronScheduler::Options options;
        options.max_runs = max_runs;
        options.clock = [this] { return now; };
        options.runner = [this, finish_at_once](std::shared_ptr<CronScheduler> s,
                                                std::shared_ptr<ScheduledJob> job) -> boost::asio::awaitable<void> {
            starts.push_back(job->spec.name);
            if (finish_at_once) {
                co_await s->finish_run(job);
            } else {
                // The coroutine returns without finish_run, so for the scheduler the run stays in
                // progress until finish_oldest() ends it.
                running.push_back(job);
            }
        };
        scheduler = CronScheduler::create(nullptr, std::move(store), std::move(options));
    }
    // Starts what is due at now and lets the started coroutines run. poll() executes ready work
    // without waiting and leaves the context stopped once no work remains; without restart() a
    // later poll would return at once and starts would stay unchanged.
    void tick() {
        scheduler->tick(io.get_executor());
        io.restart();
        io.poll();
    }
    // Ends the run that started first, whichever job it belongs to; a parallel job can be in the
    // list more than once. At least one run must be in progress, since front() needs a vector that
    // isn't empty.
    void finish_oldest() {
        auto job = running.front();
        running.erase(running.begin());
        corvane::testkit::run(scheduler->finish_run(job));
    }
    // The name must be in the table. "none" means that the job has no due time at the moment, as
    // when a Skip job came due during its own run.
    std::string next_of(const std::string& name) const {
        auto next = scheduler->find(name)->get_next_run();
        return next ? corvane::util::format_rfc3339_offset(*next) : "none";
    }

    UtcTime now = time_at("2026-03-01T12:00:00Z");
    boost::asio::io_context io;
    std::shared_ptr<CronScheduler> scheduler;
    std::vector<std::string> starts;
    std::vector<std::shared_ptr<ScheduledJob>> running;
};

// The first run is due one interval after registration: with 60 s and the harness's start at
// 12:00:00, at 12:01:00. The job is marked dynamic, so a scheduler with a store also saves it;
// tests of configuration jobs overwrite the source.
CronJobSpec interval_job(const char* name, std::uint64_t secs, CronOverlap overlap = CronOverlap::Skip) {
    CronJobSpec spec;
    spec.name = name;
    spec.prompt = "go";
    spec.interval_secs = secs;
    spec.overlap = overlap;
    spec.source = CronJobSource::Dynamic;
    return spec;
}

// One timeline for three policies: the run starts at 12:01:00, run_now comes at 12:01:10 and the
// first run ends at 12:01:30. Skip drops the extra start, Queue holds it until the end, and
// Parallel starts it beside the first.
TEST(CronScheduler, OverlapPoliciesWithRunNowWhileRunning) {
    struct Row {
        CronOverlap overlap;
        std::size_t starts_while_running;  // after run_now and a tick
        const char* next_while_running;
        std::size_t starts_after_end;  // after the first run ends and a tick
        const char* next_after_end;
    };
    const Row rows[] = {
        {CronOverlap::Skip, 1, "none", 1, "2026-03-01T12:02:30+00:00"},
        {CronOverlap::Queue, 1, "none", 2, "2026-03-01T12:02:30+00:00"},
        {CronOverlap::Parallel, 2, "2026-03-01T12:02:10+00:00", 2, "2026-03-01T12:02:30+00:00"},
    };
    for (const auto& row : rows) {
        Harness h;
        ASSERT_TRUE(h.scheduler->register_dynamic(interval_job("j", 60, row.overlap)));
        h.now += 60s;
        h.tick();
        ASSERT_EQ(h.starts.size(), 1u);
        EXPECT_EQ(h.next_of("j"), "2026-03-01T12:02:00+00:00");  // the start consumed its due time

        h.now += 10s;
        ASSERT_TRUE(h.scheduler->run_now("j"));
        h.tick();
        EXPECT_EQ(h.starts.size(), row.starts_while_running);
        // A Skip or Queue job that came due while running has used up its due time and gets a new
        // one when the run ends. Parallel reschedules at the start: 12:01:10 + 60 s = 12:02:10.
        EXPECT_EQ(h.next_of("j"), row.next_while_running);

        h.now += 20s;
        h.finish_oldest();
        h.tick();
        EXPECT_EQ(h.starts.size(), row.starts_after_end);
        if (row.overlap == CronOverlap::Queue) {
            // The queued run started at once; its end reschedules from then.
            h.finish_oldest();
        }
        // The end of a run sets the next time anew: 12:01:30 + 60 s = 12:02:30. This holds for
        // Parallel too, where it replaces 12:02:10 while the second run is still going.
        EXPECT_EQ(h.next_of("j"), row.next_after_end);
    }
}

// A due run past the job's max_parallel or past cron.max_runs is not
// started: logged, kept as the job's last run and stored as skipped, never
// as a success; the job goes on at its next time.
TEST(CronScheduler, RunsPastTheirBoundsAreSkippedAndRecorded) {
    corvane::testkit::TempDir dir;
    auto store = CronStore::open(dir.file("cron.db")).value();
    Harness h(store, false, /*max_runs=*/3);
    auto parallel = interval_job("p", 60, CronOverlap::Parallel);
    parallel.max_parallel = 2;
    ASSERT_TRUE(h.scheduler->register_dynamic(parallel));
    corvane::log::ScopedCapture logs;
    const auto last_of = [&](const char* name) {
        auto job = h.scheduler->find(name);
        std::lock_guard lk(job->last_mu);
        return job->last_run.value_or(corvane::CronRunRecord{});
    };
    // No run is ended here: 12:01 and 12:02 start one each, and 12:03 meets the limit of two.
    for (int minute = 1; minute <= 3; ++minute) {
        h.now += 60s;
        h.tick();
    }
    EXPECT_EQ(h.starts.size(), 2u);
    EXPECT_EQ(last_of("p").status, "skipped");
    EXPECT_EQ(last_of("p").error, "the job has 2 runs in progress (max_parallel)");
    EXPECT_EQ(h.next_of("p"), "2026-03-01T12:04:00+00:00");  // it goes on at its next time

    // Two more jobs: the first takes the last of the three runs, the second is skipped.
    ASSERT_TRUE(h.scheduler->register_dynamic(interval_job("q", 60)));
    ASSERT_TRUE(h.scheduler->register_dynamic(interval_job("r", 90)));
    h.now += 60s;  // 12:04: p (skipped again: 2 in progress) and q are due
    h.tick();
    EXPECT_EQ(h.starts.size(), 3u);
    EXPECT_EQ(h.starts.back(), "q");
    h.now += 30s;  // 12:04:30: r is due, three runs are in progress
    h.tick();
    EXPECT_EQ(h.starts.size(), 3u);
    EXPECT_EQ(last_of("r").status, "skipped");
    EXPECT_EQ(last_of("r").error, "3 cron runs are in progress (cron.max_runs)");

    // One ends: the next due run starts.
    h.finish_oldest();
    // The skip at 12:04:30 moved r on by its 90 s to 12:06:00, so run_now brings it forward. p's
    // first run has just ended, which leaves two in progress and room for a third.
    ASSERT_TRUE(h.scheduler->run_now("r"));
    h.tick();
    EXPECT_EQ(h.starts.size(), 4u);
    EXPECT_EQ(h.starts.back(), "r");

    // Each skip is one warning and one stored run, none a success.
    const auto warned = logs->find("cron run skipped");
    EXPECT_EQ(warned.size(), 3u);
    for (const auto& w : warned) EXPECT_NE(w.field("reason"), "");
    std::vector<CronRunRow> rows;
    // The rows may be written after the tick has returned, so the context is polled until all
    // three are there.
    EXPECT_TRUE(corvane::testkit::eventually([&] {
        h.io.restart();
        h.io.poll();
        rows = store->list_runs(10, 0).value();
        return rows.size() == 3;
    }));
    for (const auto& row : rows) {
        EXPECT_EQ(row.status, "skipped") << row.name;
        EXPECT_EQ(row.started_at, row.finished_at);
        EXPECT_TRUE(row.error);
    }
}

// Five ticks from 12:01:00 to 12:01:04 find the job due just once, because starting it moved the
// due time to 12:02:00. If that time stayed until the run ended, each tick could start another
// parallel run.
TEST(CronScheduler, LongParallelRunStartsOncePerDueTime) {
    Harness h;
    ASSERT_TRUE(h.scheduler->register_dynamic(interval_job("p", 60, CronOverlap::Parallel)));
    h.now += 60s;
    for (int i = 0; i < 5; ++i) {
        h.tick();
        h.now += 1s;
    }
    EXPECT_EQ(h.starts.size(), 1u);
    h.now = time_at("2026-03-01T12:02:00Z");
    h.tick();
    EXPECT_EQ(h.starts.size(), 2u);
}

// run_now on a disabled job succeeds and sets a due time, yet the tick passes the job over because
// enabled is false. At the tick, 12:02:00, that time is two minutes past.
TEST(CronScheduler, DisabledJobIsListedWithoutANextRunAndNeverStarts) {
    Harness h;
    auto spec = interval_job("off", 60);
    spec.enabled = false;
    ASSERT_TRUE(h.scheduler->register_dynamic(spec));
    ASSERT_TRUE(h.scheduler->run_now("off"));
    h.now += 120s;
    h.tick();
    EXPECT_TRUE(h.starts.empty());
    auto jobs = h.scheduler->list_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_FALSE(jobs[0].enabled);
    // It keeps the time run_now set, but is not due at it: the listing shows none.
    EXPECT_TRUE(h.scheduler->find("off")->get_next_run());
    EXPECT_EQ(jobs[0].next_run, std::nullopt);
    EXPECT_EQ(jobs[0].schedule, "every 60s");
    EXPECT_EQ(jobs[0].template_, "off");
}

TEST(CronScheduler, OneShotRunsOnceAndLeavesTableAndStore) {
    corvane::testkit::TempDir dir;
    auto store = CronStore::open(dir.file("cron.db")).value();
    Harness h(store);
    CronJobSpec spec;
    spec.name = "once";
    spec.prompt = "go";
    spec.oneshot_at = "2020-01-01T00:00:00Z";
    spec.source = CronJobSource::Dynamic;
    ASSERT_TRUE(h.scheduler->register_dynamic(spec));
    EXPECT_EQ(store->list_jobs().value().size(), 1u);
    h.tick();
    ASSERT_EQ(h.starts.size(), 1u);
    // The first run is still in progress and its time has long passed, so this tick would start
    // the job again if the one-shot weren't used up.
    h.tick();
    EXPECT_EQ(h.starts.size(), 1u);
    // With the end of the run the job is gone from the store as well, so a restart would not bring
    // it back.
    h.finish_oldest();
    EXPECT_TRUE(h.scheduler->list_jobs().empty());
    EXPECT_TRUE(store->list_jobs().value().empty());

    // Unreadable one-shot text: listed, never run.
    spec.name = "never";
    // A one-shot time that can't be read still counts as a schedule at registration, unlike the
    // spec in ServiceTexts that sets none and is refused. The job gets no due time and is listed
    // with its text as given.
    spec.oneshot_at = "next tuesday";
    ASSERT_TRUE(h.scheduler->register_dynamic(spec));
    h.now += 3600s;
    h.tick();
    EXPECT_EQ(h.starts.size(), 1u);
    ASSERT_EQ(h.scheduler->list_jobs().size(), 1u);
    EXPECT_EQ(h.scheduler->list_jobs()[0].schedule, "next tuesday");
    EXPECT_FALSE(h.scheduler->list_jobs()[0].next_run);
}

TEST(CronScheduler, ConfigurationJobSurvivesReloads) {
    Harness h(nullptr, /*finish_at_once=*/true);
    auto spec = interval_job("cfg", 60);
    spec.source = CronJobSource::Config;
    h.scheduler->set_config_jobs({spec});
    auto first = h.scheduler->find("cfg");
    for (int i = 1; i <= 100; ++i) {
        h.now += 1s;
        // The same spec is loaded each second. If a reload made a new entry, the due time would
        // move to 60 s from then and the job would never start. Kept, it starts at i = 60
        // (12:01:00), and the loop ends at 12:01:40, before the next due time.
        h.scheduler->set_config_jobs({spec});
        h.tick();
        EXPECT_EQ(h.starts.size(), i < 60 ? 0u : 1u) << i;
    }
    EXPECT_EQ(h.scheduler->find("cfg"), first);
    EXPECT_EQ(h.next_of("cfg"), "2026-03-01T12:02:00+00:00");
}

TEST(CronScheduler, ReloadKeepsRunningSkipJobAndRenewsChangedOne) {
    Harness h;
    auto spec = interval_job("skip", 1);
    h.scheduler->set_config_jobs({spec});
    h.now += 1s;
    h.tick();
    ASSERT_EQ(h.starts.size(), 1u);
    // An unchanged reload during the run: a new entry would have running unset, and the tick would
    // start the job beside its own unfinished run.
    h.scheduler->set_config_jobs({spec});
    h.now += 5s;
    h.tick();
    EXPECT_EQ(h.starts.size(), 1u);  // still running: skipped
    auto kept = h.scheduler->find("skip");
    EXPECT_TRUE(kept->running.load());
    // The spec passed in has no template and says dynamic; set_config_jobs fills in the job's name
    // and marks the source. These filled-in values must not count as a change at the next reload.
    EXPECT_EQ(kept->spec.template_, "skip");
    EXPECT_EQ(kept->spec.source, CronJobSource::Config);

    spec.prompt = "changed";
    h.scheduler->set_config_jobs({spec});
    auto fresh = h.scheduler->find("skip");
    // A changed prompt replaces the entry. The fresh one knows nothing of the run in progress, so
    // after its 1 s interval it starts even under Skip, while the old entry's run is still open.
    EXPECT_NE(fresh, kept);
    EXPECT_FALSE(fresh->running.load());
    h.now += 1s;
    h.tick();
    EXPECT_EQ(h.starts.size(), 2u);

    // A reload without the job removes it; a dynamic job of the name stays replaced.
    h.scheduler->set_config_jobs({});
    EXPECT_FALSE(h.scheduler->find("skip"));
}

TEST(CronScheduler, ServiceTexts) {
    Harness h;
    corvane::log::ScopedCapture logs;
    CronJobSpec none;
    none.name = "none";
    none.prompt = "p";
    auto refused = h.scheduler->register_dynamic(none);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "job has no valid schedule (set schedule, interval_secs, or oneshot_at)");
    EXPECT_TRUE(h.scheduler->list_jobs().empty());

    ASSERT_TRUE(h.scheduler->register_dynamic(interval_job("a", 5)));
    EXPECT_EQ(logs->count("cron job registered"), 1u);
    // Cancelling an unknown name gives false and no error, whereas run_now on one is an error, as
    // checked below.
    EXPECT_EQ(h.scheduler->cancel_job("missing").value(), false);
    EXPECT_EQ(logs->count("cron job cancelled"), 0u);
    EXPECT_EQ(h.scheduler->cancel_job("a").value(), true);
    EXPECT_EQ(logs->count("cron job cancelled"), 1u);
    auto missing = h.scheduler->run_now("a");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no such cron job: a");
    EXPECT_TRUE(h.scheduler->list_runs(10).empty());  // no store
}

TEST(CronScheduler, HydratesDynamicJobsAfterRestart) {
    corvane::testkit::TempDir dir;
    auto store = CronStore::open(dir.file("cron.db")).value();
    {
        Harness h(store);
        auto spec = interval_job("kept", 300);
        spec.source = CronJobSource::Dynamic;
        ASSERT_TRUE(h.scheduler->register_dynamic(spec));
        auto memory_only = interval_job("memory", 300);
        // Registered the same way, but a job with source Config isn't written to the store, so it
        // is absent after the restart.
        memory_only.source = CronJobSource::Config;
        ASSERT_TRUE(h.scheduler->register_dynamic(memory_only));
    }
    ASSERT_TRUE(store->upsert_job("broken", "dynamic", R"({"name":"broken"})"));
    corvane::log::ScopedCapture logs;
    // create() reads the stored jobs, so the broken row and the log capture have to be in place
    // before this line.
    Harness again(store);
    auto jobs = again.scheduler->list_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].name, "kept");
    EXPECT_EQ(jobs[0].source, "dynamic");
    EXPECT_EQ(jobs[0].next_run, "2026-03-01T12:05:00+00:00");  // scheduled afresh
    EXPECT_EQ(logs->count("hydrated dynamic cron job"), 1u);
    auto bad = logs->find("failed to deserialize persisted cron job");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].field("job"), "broken");
    EXPECT_EQ(store->list_jobs().value().size(), 2u);  // the row that no longer reads stays
}

TEST(CronScheduler, AJobWithoutARunSinceItsStartShowsItsNewestStoredRun) {
    corvane::testkit::TempDir dir;
    auto store = CronStore::open(dir.file("cron.db")).value();
    // Runs recorded before this start: two of the job, one of another.
    auto row = [](const char* name, const char* started, const char* status) {
        CronRunRow r;
        r.name = name;
        r.template_ = "shop";
        r.started_at = started;
        r.finished_at = std::string(started);
        r.status = status;
        r.prompt_tokens = 12;
        r.cost_usd = 0.25;
        return r;
    };
    ASSERT_TRUE(store->insert_run(row("digest", "2026-02-28T09:00:00+00:00", "success")));
    ASSERT_TRUE(store->insert_run(row("digest", "2026-03-01T09:00:00+00:00", "error")));
    ASSERT_TRUE(store->insert_run(row("other", "2026-03-01T10:00:00+00:00", "success")));

    Harness h(store);
    auto digest = interval_job("digest", 3600);
    digest.source = CronJobSource::Config;
    auto fresh = interval_job("fresh", 3600);
    fresh.source = CronJobSource::Config;
    h.scheduler->set_config_jobs({digest, fresh});
    auto jobs = h.scheduler->list_jobs();
    ASSERT_EQ(jobs.size(), 2u);
    for (const auto& job : jobs) {
        if (job.name == "fresh") {
            EXPECT_FALSE(job.last_run);  // never ran
            continue;
        }
        ASSERT_TRUE(job.last_run) << job.name;
        EXPECT_EQ(job.last_run->started_at, "2026-03-01T09:00:00+00:00");
        EXPECT_EQ(job.last_run->status, "error");
        EXPECT_EQ(job.last_run->template_, "shop");
        EXPECT_EQ(job.last_run->prompt_tokens, 12u);
        EXPECT_EQ(job.last_run->cost_usd, 0.25);
        // The same record as the runs list shows.
        auto runs = h.scheduler->list_runs(10);
        // Newest first across jobs: other at 10:00, then digest of 1 March, then digest of 28
        // February. Index 1 is therefore the run the job shows.
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[1].to_json(), job.last_run->to_json());
    }

    // A job whose file changed is a new job: it still shows the run.
    digest.prompt = "changed";
    h.scheduler->set_config_jobs({digest, fresh});
    // info() reads the entry alone, while list_jobs() fills a missing last run from the store by
    // the job's name. That is why the new entry still shows a run made before it existed.
    auto again = h.scheduler->find("digest")->info();
    EXPECT_FALSE(again.last_run);  // not in memory yet
    bool shown = false;
    for (const auto& job : h.scheduler->list_jobs())
        if (job.name == "digest") shown = job.last_run && job.last_run->status == "error";
    EXPECT_TRUE(shown);
}

// A job registered at run time may not carry an inline mail password, and an environment variable
// its sink names must be listed in CORVANE_CRON_SINK_ENV. Otherwise registration fails and nothing
// enters the table.
TEST(CronScheduler, RefusesSecretsOfRunTimeJobs) {
    auto with_sink = [](CronSink sink) {
        auto spec = interval_job("s", 60);
        spec.notify.push_back(std::move(sink));
        return spec;
    };
    brenlow::outbound::EmailSink inline_password;
    inline_password.to = "a@example.org";
    inline_password.smtp.password = "hunter2";
    brenlow::outbound::EmailSink env_password = inline_password;
    env_password.smtp.password.clear();
    env_password.smtp.password_env = "SMTP_PASS";
    struct Row {
        const char* name;
        CronSink sink;
        const char* error;  // nullptr: accepted
    };
    const Row rows[] = {
        {"inline_password", CronSink{inline_password}, "email sink of a stored job must use password_env, not password"},
        {"password_env_listed", CronSink{env_password}, nullptr},
        {"webhook_token_listed", CronSink{brenlow::outbound::WebhookSink{"http://127.0.0.1:9/", "HOOK_TOKEN"}}, nullptr},
        {"webhook_token_other", CronSink{brenlow::outbound::WebhookSink{"http://127.0.0.1:9/", "ADMIN_TOKEN"}},
         "sink may not read environment variable 'ADMIN_TOKEN'"},
        {"telegram_token_other", CronSink{brenlow::outbound::TelegramSink{5, "BOT"}},
         "sink may not read environment variable 'BOT'"},
        {"webhook_without_token", CronSink{brenlow::outbound::WebhookSink{"http://127.0.0.1:9/", std::nullopt}}, nullptr},
    };
    corvane::platform::ScopedEnv env;
    // The list is split at commas and the space after one is ignored, since SMTP_PASS is accepted
    // below. ADMIN_TOKEN and BOT aren't in it, so their rows are refused.
    env.set("CORVANE_CRON_SINK_ENV", "HOOK_TOKEN, SMTP_PASS");
    for (const auto& row : rows) {
        Harness h;
        auto result = h.scheduler->register_dynamic(with_sink(row.sink));
        if (row.error) {
            ASSERT_FALSE(result) << row.name;
            EXPECT_EQ(result.error(), row.error) << row.name;
            EXPECT_TRUE(h.scheduler->list_jobs().empty()) << row.name;
        } else {
            EXPECT_TRUE(result) << row.name;
        }
    }
    // Configuration jobs are the operator's own.
    Harness h;
    auto spec = with_sink(CronSink{inline_password});
    // The inline password that the first row refuses is accepted here: jobs given through
    // set_config_jobs aren't held to that rule.
    spec.source = CronJobSource::Config;
    h.scheduler->set_config_jobs({spec});
    EXPECT_EQ(h.scheduler->list_jobs().size(), 1u);
}

}  // namespace
}  // namespace brenlow::cron
