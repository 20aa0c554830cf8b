/*
 * Builds the descriptions of the retention work, one job per kind of stored data, without deleting
 * anything itself. Each job carries its name, its period in days, a round function that deletes
 * what is older than a given cutoff, and in the database jobs a checkpoint to run afterwards.
 * retention_jobs picks the builders for the stores that are present, and start-up hands the list
 * to the retention runner. The closures share ownership of their stores or connections, so a job
 * stays usable after its builder returns.
 */
#include "brenlow/startup/retention_jobs.hpp"

#include <algorithm>
#include <string>

#include "corvane/duckdb/journal.hpp"
#include "corvane/jsonl_logger/trace_files.hpp"

namespace brenlow::startup {
namespace {

// The checkpoint after a run: DuckDB reuses the freed blocks and gives the
// file's free tail back.
std::function<corvane::Result<void>()> checkpoint_of(corvane::duckdb::SharedConnectionPtr conn) {
    return [conn = std::move(conn)] { return corvane::duckdb::checkpoint(*conn); };
}

}  // namespace

// Raises zero and negative periods to one day: 0 gives 1, 7 stays 7. Only the message job applies
// it; the other builders pass their days on as configured.
std::int64_t effective_retention_days(std::int64_t configured_days) { return std::max<std::int64_t>(configured_days, 1); }

retention::RetentionJob message_retention_job(std::shared_ptr<corvane::MessageStore> store, std::int64_t days) {
    retention::RetentionJob job;
    job.name = "Message retention";
    job.rows = "message";
    job.days = effective_retention_days(days);
    job.after = checkpoint_of(store->connection());
    // The cutoff comes from whoever runs the job, at each call, so the job keeps no clock of its
    // own. The scope prefix confines the deletion to session messages.
    job.round = [store](std::chrono::system_clock::time_point cutoff) {
        return store->purge_round(std::string(kSessionScopePrefix), cutoff, corvane::MessageStore::kPurgeRound);
    };
    return job;
}

std::vector<retention::RetentionJob> event_retention_jobs(std::shared_ptr<corvane::EventDb> store, std::int64_t days) {
    retention::RetentionJob events;
    events.name = "Event retention";
    events.rows = "event";
    events.days = days;
    events.round = [store](std::chrono::system_clock::time_point cutoff) {
        return store->purge_events_round(cutoff, corvane::EventDb::kPurgeRound);
    };
    retention::RetentionJob sessions;
    sessions.name = "Session history retention";
    sessions.rows = "session";
    sessions.days = days;
    sessions.round = [store](std::chrono::system_clock::time_point cutoff) {
        return store->purge_sessions_round(cutoff, corvane::EventDb::kPurgeRound);
    };
    // One checkpoint after both.
    sessions.after = checkpoint_of(store->connection());
    // Both jobs get the same function, because events and sessions live behind one connection. The
    // copy has to be made before sessions is moved into the returned list.
    events.after = sessions.after;
    return {std::move(events), std::move(sessions)};
}

namespace {

// Rows of the small stores one round deletes at most.
constexpr std::size_t kSmallStoreRound = 10000;
// Five times the small stores' round: 120,000 expired requests need at least three rounds here,
// where rounds of 10,000 would need twelve.
constexpr std::size_t kAccessRound = 50000;

// Shared by the stores that keep runs; Store must offer purge_runs_round taking a cutoff and a row
// limit. The connection is a separate argument because the caller has to fetch it before giving
// the store away.
template <class Store>
retention::RetentionJob runs_job(std::string name, std::shared_ptr<Store> store, std::int64_t days,
                                 corvane::duckdb::SharedConnectionPtr conn) {
    retention::RetentionJob job;
    job.name = std::move(name);
    job.rows = "run";
    job.days = days;
    job.after = checkpoint_of(std::move(conn));
    job.round = [store](std::chrono::system_clock::time_point cutoff) {
        return store->purge_runs_round(cutoff, kSmallStoreRound);
    };
    return job;
}

}  // namespace

retention::RetentionJob access_retention_job(std::shared_ptr<access_log::AccessLogDb> store, std::int64_t days) {
    retention::RetentionJob job;
    job.name = "Access log retention";
    job.rows = "request";
    job.days = days;
    job.round = [store](std::chrono::system_clock::time_point cutoff) { return store->purge_round(cutoff, kAccessRound); };
    // Holds the store rather than a connection and asks for the connection only when the
    // checkpoint runs. What connection() returns here goes to checkpoint without the dereference
    // that checkpoint_of makes, so that helper is not used.
    job.after = [store] { return corvane::duckdb::checkpoint(store->connection()); };
    return job;
}

retention::RetentionJob cron_retention_job(std::shared_ptr<cron::CronStore> store, std::int64_t days) {
    // Fetched in a statement of its own: within the call below, the order of evaluating arguments
    // is unspecified, and the store could already be moved from, leaving a null pointer to call
    // through. The workflow and bench builders do the same.
    auto conn = store->connection();
    return runs_job("Cron run retention", std::move(store), days, std::move(conn));
}

retention::RetentionJob workflow_retention_job(std::shared_ptr<workflow::WorkflowStore> store, std::int64_t days) {
    auto conn = store->connection();
    return runs_job("Workflow run retention", std::move(store), days, std::move(conn));
}

retention::RetentionJob bench_retention_job(std::shared_ptr<bench::BenchStore> store, std::int64_t days) {
    auto conn = store->connection();
    return runs_job("Benchmark run retention", std::move(store), days, std::move(conn));
}

// Traces are files rather than database rows, so there is no checkpoint and after stays empty.
retention::RetentionJob trace_retention_job(std::filesystem::path jsonl_dir, std::int64_t days) {
    retention::RetentionJob job;
    job.name = "Trace retention";
    job.rows = "trace file";
    job.days = days;
    job.round = [dir = std::move(jsonl_dir)](std::chrono::system_clock::time_point cutoff) {
        return corvane::jsonl::remove_expired_traces(dir, cutoff);
    };
    return job;
}

// An absent store or trace directory adds no job, so the list may be empty. Events add two jobs,
// the others one each: with messages, events and traces alone there are four, with everything
// present eight.
std::vector<retention::RetentionJob> retention_jobs(const RetainedStores& stores,
                                                    const corvane::config::LoggingConfig& logging) {
    std::vector<retention::RetentionJob> jobs;
    if (stores.messages) jobs.push_back(message_retention_job(stores.messages, logging.messages_retention_days));
    if (stores.events)
        for (auto& job : event_retention_jobs(stores.events, logging.events_retention_days)) jobs.push_back(std::move(job));
    if (stores.access) jobs.push_back(access_retention_job(stores.access, logging.access_retention_days));
    if (stores.cron) jobs.push_back(cron_retention_job(stores.cron, logging.cron_runs_retention_days));
    if (stores.workflows) jobs.push_back(workflow_retention_job(stores.workflows, logging.workflow_runs_retention_days));
    if (stores.bench) jobs.push_back(bench_retention_job(stores.bench, logging.bench_runs_retention_days));
    if (stores.traces) jobs.push_back(trace_retention_job(*stores.traces, logging.traces_retention_days));
    return jobs;
}

}  // namespace brenlow::startup
