#pragma once
// The retention of the server's stores: one scheduler for every store's
// job. A job deletes its store's rows older than its days in bounded
// rounds (one round a call, on the blocking pool, the store's lock taken
// for that round only), one job at a time, at start and then every hour.
// A round that fails ends its job's run (the log says why, the store's
// own recovery closes and opens a database DuckDB gave up); the next run
// goes on from there. Nothing a round throws leaves the scheduler.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvane/duckdb/purge_round.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::retention {

// What one round removed and whether more remains.
using RetentionRound = corvane::duckdb::PurgeRound;

// One bounded round of a job: removes at most its bound of rows written
// before `cutoff`. Blocking.
using RoundFn = std::function<corvane::Result<RetentionRound>(std::chrono::system_clock::time_point cutoff)>;

struct RetentionJob {
    std::string name;       // the log's "Event retention", "Message retention", ...
    std::string rows;       // what a removed row is: "event", "message", ...
    std::int64_t days = 0;  // rows older than this many days go; 0 or below keeps everything
    RoundFn round;
    // Run once after a run that removed rows (a checkpoint that gives the
    // freed space back); its failure is logged. May be empty.
    std::function<corvane::Result<void>()> after;
};

inline constexpr std::chrono::seconds kRetentionInterval{3600};

// The cut-off of `days` days before `now` (5 seconds more, as a day is
// counted from a whole second), clamped to the times a store keeps.
std::chrono::system_clock::time_point retention_cutoff(std::chrono::system_clock::time_point now, std::int64_t days);

// One run of `job`: rounds until none remains or one fails. Logs the total
// removed at INFO ("<name>: purged N expired <rows>(s)") when not 0, and a
// failed round as a warning ("retention round failed"). Returns the total
// or the failed round's error.
boost::asio::awaitable<corvane::Result<std::uint64_t>> run_job(const RetentionJob& job);

// One run of every job in order.
boost::asio::awaitable<void> run_jobs(const std::vector<RetentionJob>& jobs);

// The first run at once, then one every `interval` on a fixed rate. Never
// ends on its own.
boost::asio::awaitable<void> retention_loop(std::vector<RetentionJob> jobs,
                                            std::chrono::steady_clock::duration interval = kRetentionInterval);

// Spawns retention_loop on `executor`, detached; nothing when no job keeps less than everything.
void start_retention(boost::asio::any_io_executor executor, std::vector<RetentionJob> jobs);

}  // namespace brenlow::retention
