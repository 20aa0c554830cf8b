#pragma once
// The workflow run store: one row per run in one DuckDB file. Every
// operation is synchronous and holds the file's connection lock for its one
// statement; callers on an I/O thread run them on the blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/workflow/run.hpp"
#include "corvane/duckdb/purge_round.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::workflow {

// The error a run left "running" by an earlier server process is given.
inline constexpr std::string_view kInterruptedRunError = "interrupted: the server stopped before the run finished";

class WorkflowStore {
public:
    explicit WorkflowStore(corvane::duckdb::SharedConnectionPtr conn) : conn_(std::move(conn)) {}

    // Creates the file's folder, joins the file's shared connection and runs
    // the schema (no checkpoint, no repair). The error is the system's or
    // DuckDB's text.
    static corvane::Result<std::shared_ptr<WorkflowStore>> open(std::string_view path);

    // Inserts the run, or updates an existing row's finished_at, status,
    // error and steps; name, trigger and started_at keep their first values.
    corvane::Result<void> upsert_run(const WorkflowRun& run);
    corvane::Result<std::optional<WorkflowRun>> get_run(const std::string& id);
    // Newest first (started_at, then id, both descending). Names given but
    // empty match nothing and touch no table.
    corvane::Result<std::vector<WorkflowRun>> list_runs(std::int64_t limit, std::int64_t offset,
                                                        const std::optional<std::vector<std::string>>& names);
    corvane::Result<std::int64_t> count_runs(const std::optional<std::vector<std::string>>& names);
    // Every row still "running" becomes "error" with kInterruptedRunError
    // (finished_at stays NULL); answers how many rows changed. Called when the
    // engine starts, before any run of this process exists.
    corvane::Result<std::uint64_t> mark_interrupted_runs();

    // One bounded round of the run retention (duckdb/purge_round.hpp): at
    // most `limit` runs that started before `cutoff`, oldest first;
    // a run still "running" is kept.
    corvane::Result<corvane::duckdb::PurgeRound> purge_runs_round(std::chrono::system_clock::time_point cutoff,
                                                                  std::size_t limit);

    const corvane::duckdb::SharedConnectionPtr& connection() const { return conn_; }

private:
    corvane::duckdb::SharedConnectionPtr conn_;
};

}  // namespace brenlow::workflow
