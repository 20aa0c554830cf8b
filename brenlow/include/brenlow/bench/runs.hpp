#pragma once
// Server-side benchmark runs: the table of the runs this process started
// and the task that plays one run.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brenlow/bench/run_parts.hpp"
#include "brenlow/bench/store.hpp"
#include "corvane/async/rw_lock.hpp"
#include "brenlow/bench/bench_file.hpp"

namespace brenlow::bench {

struct Services;

// A run's current record and its turns so far.
struct LiveBenchRun {
    BenchRunRecord run;
    std::vector<BenchTurnRecord> turns;
};
using LiveBenchRunPtr = std::shared_ptr<corvane::async::AsyncRwLock<LiveBenchRun>>;
// Every run started by this process, by run id; entries stay until the
// process ends. Locked before an entry, never the other way round.
using BenchLiveRuns = corvane::async::AsyncRwLock<std::unordered_map<std::string, LiveBenchRunPtr>>;
using BenchLiveRunsPtr = std::shared_ptr<BenchLiveRuns>;

// What the server holds for the benchmark service: the store (absent when
// it could not be opened or is switched off) and the table of live runs.
struct BenchState {
    std::shared_ptr<BenchStore> store;
    BenchLiveRunsPtr live_runs = std::make_shared<BenchLiveRuns>();
};

// Plays every turn of every scenario on the kernel parts of `services` in session
// "bench-<run id>-<scenario index>", publishing each turn to the live entry
// and the store, and ends the run "done". Never throws: whatever escapes a
// turn ends the run with its text as the run's error.
boost::asio::awaitable<void> run_bench(std::vector<Scenario> scenarios, std::string template_name,
                                       std::shared_ptr<const Services> services, LiveBenchRunPtr entry,
                                       std::shared_ptr<BenchStore> store, std::uint64_t timeout_secs);

}  // namespace brenlow::bench
