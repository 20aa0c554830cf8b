// A DuckDB tool's query in its worker process (the box), against the same
// query in the server's own process, as the tool ran it before: a warm
// database, a small result. scripts/bench/sql_box.py prints their medians.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "corvane/duckdb/access.hpp"
#include "corvane/duckdb/box_pool.hpp"
#include "corvane/duckdb/outside_files.hpp"
#include "corvane/kernel/tool_reach.hpp"

using namespace corvane;

namespace {

namespace fs = std::filesystem;

constexpr const char* kQuery = "SELECT id, name FROM items WHERE id < 10 ORDER BY id";
// Ids run from 0 to 9999 and kQuery keeps 0 to 9: ten rows, well under the limit of 100 both cases
// pass. IF NOT EXISTS lets the statement run again on a file that already has the table.
const std::vector<std::string> kInit = {
    "CREATE TABLE IF NOT EXISTS items AS SELECT range AS id, 'item ' || range AS name FROM range(10000)"};

std::string bench_dir() {
    static const std::string dir = [] {
        auto d = fs::temp_directory_path() / ("corvane-sql-box-bench-" + std::to_string(::getpid()));
        fs::create_directories(d / "pub");
        return d.string();
    }();
    return dir;
}

void BM_DuckDbQueryInTheServersProcess(benchmark::State& state) {
    const std::string path = bench_dir() + "/inproc.duckdb";
    auto conn = duckdb::open_shared_connection(path, kInit).value();
    const std::vector<std::string> dirs = {bench_dir() + "/pub/"};
    for (auto _ : state) {
        // Copies dirs, so the rules own their list however long they are kept, and asks
        // tool_reach() when they are called, not here.
        auto rules = [dirs] { return tool_reach()->files.with_allowed(dirs); };
        // Inside the loop on purpose of the measure: the timed cost is confining the connection
        // plus the query, while opening the database stays outside.
        auto confined = duckdb::confine_outside_files(*conn, std::move(rules), dirs);
        auto rows = duckdb::query_statements(*conn, kQuery, 100, false);
        if (!confined || !rows) state.SkipWithError("the query failed");
        benchmark::DoNotOptimize(rows);
    }
}

void BM_DuckDbQueryInItsBox(benchmark::State& state) {
    duckdb::BoxSpec spec;
    spec.path = bench_dir() + "/box.duckdb";
    spec.init = kInit;
    spec.allowed_directories = {bench_dir() + "/pub/"};
    spec.rules = tool_reach()->files.with_allowed(spec.allowed_directories);
    const Json call = {{"limit", 100}, {"op", "query"}, {"read_only", false}, {"sql", kQuery}};
    auto& pool = duckdb::BoxPool::shared();
    // This untimed call starts the worker and opens its database, so the loop times a warm box. A
    // call fails in two ways, no answer at all or an answer whose "ok" is false or absent; the
    // default false covers the absent one.
    if (auto warm = pool.call_blocking(spec, {}, call); !warm || !warm->value("ok", false)) {
        state.SkipWithError("the worker did not start");
        return;
    }
    for (auto _ : state) {
        auto answer = pool.call_blocking(spec, {}, call);
        if (!answer || !answer->value("ok", false)) state.SkipWithError("the query failed");
        benchmark::DoNotOptimize(answer);
    }
}

// On /proc/self/fd the count includes the descriptor the iterator itself holds open. It is there
// in both readings, so it cancels out in the difference, but fds_before is one higher for it.
std::size_t entries(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

std::size_t resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // From a line such as "VmRSS:   5120 kB", substr(6) drops the label and stoul skips the blanks
    // and stops at the unit, giving 5120. With no such line the result is 0.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

// 1,000 sessions that each run one query on a database of their own and
// end: what the process holds afterwards, once its workers are gone, beside
// what it held before (counters fds, threads and rss_kib).
void BM_ThousandSessionsLetTheirWorkersGo(benchmark::State& state) {
    auto& pool = duckdb::BoxPool::shared();
    auto session_spec = [](const std::string& id) {
        duckdb::BoxSpec spec;
        spec.path = bench_dir() + "/sessions/" + id + ".duckdb";
        spec.rules = tool_reach()->files.with_allowed({});
        return spec;
    };
    const Json call = {{"limit", 10}, {"op", "query"}, {"read_only", false}, {"sql", "SELECT 1 AS n"}};
    auto settle = [&] {
        // Polls for at most 3000 x 10 ms, or 30 seconds, then goes on even if workers remain;
        // those would show up in the counters.
        for (int i = 0; i < 3000 && pool.workers() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last workers are reaped
    };
    (void)pool.call_blocking(session_spec("warm"), {}, call, "warm");
    // One whole session runs and ends before the first readings, so what the process sets up once
    // counts as "before" and not as growth. Its worker must be gone by then too, or its later exit
    // would hide a leftover of the same size.
    duckdb::BoxPool::session_ended("warm");
    settle();
    const auto fds = static_cast<double>(entries("/proc/self/fd"));
    const auto threads = static_cast<double>(entries("/proc/self/task"));
    const auto kib = static_cast<double>(resident_kib());
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const std::string id = "visitor-" + std::to_string(i);
            auto answer = pool.call_blocking(session_spec(id), {}, call, id);
            if (!answer || !answer->value("ok", false)) state.SkipWithError("a session's query failed");
            // Takes the same id as the call above, since that is what ties the worker to its
            // session. Sessions run one after another, each ended before the next begins.
            duckdb::BoxPool::session_ended(id);
        }
    }
    settle();
    // Both readings are doubles before the subtraction, so a drop from 5000 to 4800 shows as -200
    // where unsigned counts would wrap.
    state.counters["fds"] = static_cast<double>(entries("/proc/self/fd")) - fds;
    state.counters["threads"] = static_cast<double>(entries("/proc/self/task")) - threads;
    state.counters["rss_kib"] = static_cast<double>(resident_kib()) - kib;
    state.counters["fds_before"] = fds;
    state.counters["threads_before"] = threads;
}

}  // namespace

// Registered first, and so run before the box benchmark below, which uses the same shared pool and
// ends no session; a worker left from it could keep settle() waiting for zero. One iteration is
// already 1,000 sessions, and the counters are totals, not divided by iterations.
BENCHMARK(BM_ThousandSessionsLetTheirWorkersGo)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuckDbQueryInTheServersProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DuckDbQueryInItsBox)->Unit(benchmark::kMicrosecond);
