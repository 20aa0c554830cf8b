// The cron scheduler's tick over a large table, next fire times of cron
// expressions (in UTC and in a zone with daylight-saving changes), and a job
// specification written and read back.
#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "brenlow/outbound/sink_records.hpp"
#include "brenlow/cron/scheduler.hpp"

// Counts the allocations of this program, so that a tick can show that a job
// that is not due costs none.
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using brenlow::cron::CronScheduler;
using corvane::config::CronJobSource;
using corvane::config::CronJobSpec;
using corvane::platform::UtcTime;

UtcTime at(const char* text) { return brenlow::cron::parse_rfc3339_instant(text).value(); }

// `jobs` interval jobs, `due` of them due at the bench's time; runs do nothing.
struct Table {
    Table(int jobs, int due) {
        CronScheduler::Options options;
        options.clock = [this] { return now; };
        options.runner = [](std::shared_ptr<CronScheduler> s,
                            std::shared_ptr<brenlow::cron::ScheduledJob> job) -> boost::asio::awaitable<void> {
            co_await s->finish_run(std::move(job));
        };
        scheduler = CronScheduler::create(nullptr, nullptr, std::move(options));
        std::vector<CronJobSpec> specs;
        for (int i = 0; i < jobs; ++i) {
            CronJobSpec spec;
            spec.name = "job-" + std::to_string(i);
            spec.prompt = "p";
            spec.interval_secs = i < due ? 60 : 3600;
            specs.push_back(std::move(spec));
        }
        scheduler->set_config_jobs(std::move(specs));
    }
    UtcTime now = at("2026-03-01T12:00:00Z");
    boost::asio::io_context io;
    std::shared_ptr<CronScheduler> scheduler;
};

void BM_TickNoneDue(benchmark::State& state) {
    Table table(static_cast<int>(state.range(0)), 0);
    table.now += std::chrono::seconds(30);
    const auto before = g_allocations.load();
    std::uint64_t ticks = 0;
    for (auto _ : state) {
        table.scheduler->tick(table.io.get_executor());
        ++ticks;
    }
    state.counters["allocs_per_tick"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(ticks));
}
BENCHMARK(BM_TickNoneDue)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_TickHundredDue(benchmark::State& state) {
    Table table(10000, 100);
    for (auto _ : state) {
        state.PauseTiming();
        table.now += std::chrono::seconds(60);  // the 100 short jobs come due again
        state.ResumeTiming();
        table.scheduler->tick(table.io.get_executor());
        state.PauseTiming();
        table.io.restart();
        table.io.poll();  // the runs end and reschedule outside the measured tick
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TickHundredDue)->Unit(benchmark::kMicrosecond);

void BM_NextFireTime(benchmark::State& state) {
    static const char* kExpressions[] = {"0 */5 * * * *", "0 5,35 8-18/2 1-15 JAN-JUN,SEP MON-FRI",
                                         "0 30 2 * * *"};
    auto expr = brenlow::cron::CronExpression::parse(kExpressions[state.range(0)]).value();
    const date::time_zone* zone = state.range(1) ? brenlow::cron::find_zone("Europe/Berlin").value() : nullptr;
    auto reference = at("2026-03-28T23:17:41.5Z");  // the night before a daylight-saving change
    for (auto _ : state) benchmark::DoNotOptimize(expr.next_after(reference, zone));
    state.SetLabel(std::string(kExpressions[state.range(0)]) + (zone ? " Europe/Berlin" : " UTC"));
}
BENCHMARK(BM_NextFireTime)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kNanosecond);

void BM_SpecRoundTrip(benchmark::State& state) {
    CronJobSpec spec;
    spec.name = "nightly-digest";
    spec.template_ = "reporter";
    spec.schedule = "0 0 6 * * MON-FRI";
    spec.timezone = "Europe/Berlin";
    spec.prompt = "Write the digest of yesterday's tickets.";
    spec.timeout_secs = 300;
    spec.source = CronJobSource::Dynamic;
    spec.notify.push_back(corvane::config::CronSink{brenlow::outbound::WebhookSink{"https://hooks.example/x", "T"}});
    spec.notify.push_back(corvane::config::CronSink{brenlow::outbound::MessagesDbSink{}});
    for (auto _ : state) {
        auto back = CronJobSpec::from_json_text(spec.write_stored_json());
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_SpecRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
