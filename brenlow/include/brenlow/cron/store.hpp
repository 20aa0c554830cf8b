#pragma once
// The cron store: the dynamic jobs and the run history in one DuckDB file.
// Every operation is synchronous and holds the file's connection lock for
// its one statement; callers on an I/O thread run them on the blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/duckdb/purge_round.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::cron {

// One row of cron_runs (its id left out).
struct CronRunRow {
    std::string name;
    std::string template_;  // column `template`
    std::string started_at;
    std::optional<std::string> finished_at;
    std::string status;
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t cached_tokens = 0;
    double cost_usd = 0.0;
    std::optional<std::string> session_id;
    std::optional<std::string> pid;
    std::optional<std::string> error;

    friend bool operator==(const CronRunRow&, const CronRunRow&) = default;
};

class CronStore {
public:
    explicit CronStore(corvane::duckdb::SharedConnectionPtr conn) : conn_(std::move(conn)) {}

    // Creates the file's folder, joins the file's shared connection and runs
    // the schema (no checkpoint, no repair). The error is the system's or
    // DuckDB's text.
    static corvane::Result<std::shared_ptr<CronStore>> open(std::string_view path);

    corvane::Result<void> upsert_job(const std::string& name, const std::string& source, const std::string& spec);
    corvane::Result<std::uint64_t> delete_job(const std::string& name);
    // (name, spec text) in ascending name order; the texts as stored.
    corvane::Result<std::vector<std::pair<std::string, std::string>>> list_jobs();
    corvane::Result<void> insert_run(const CronRunRow& row);
    // Newest first: by started_at, then by insertion, both descending.
    corvane::Result<std::vector<CronRunRow>> list_runs(std::int64_t limit, std::int64_t offset);
    // The newest run of each of `names` that has one (in no order).
    corvane::Result<std::vector<CronRunRow>> last_runs(const std::vector<std::string>& names);

    // One bounded round of the run retention (duckdb/purge_round.hpp): at
    // most `limit` runs that started before `cutoff`, oldest first.
    corvane::Result<corvane::duckdb::PurgeRound> purge_runs_round(std::chrono::system_clock::time_point cutoff,
                                                                  std::size_t limit);

    const corvane::duckdb::SharedConnectionPtr& connection() const { return conn_; }

private:
    corvane::duckdb::SharedConnectionPtr conn_;
};

}  // namespace brenlow::cron
