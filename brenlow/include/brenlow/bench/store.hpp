#pragma once
// The benchmark store: one row per server-side benchmark run and one per
// turn it played, in their own DuckDB file. Every operation is synchronous and
// holds the file's connection lock for its one statement; callers on an I/O
// thread run them on the blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/write.hpp"
#include "corvane/duckdb/purge_round.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::bench {

// One benchmark run: its header, totals and final status.
struct BenchRunRecord {
    std::string id;
    std::string template_;  // column and key `template`
    std::optional<std::string> model;
    std::optional<std::string> config_source;
    std::optional<std::string> config_ref;
    std::optional<std::string> config_commit;
    std::optional<corvane::Json> agent_config;
    std::optional<corvane::Json> bench_yaml;
    std::string status;
    std::string started_at;
    std::optional<std::string> finished_at;
    std::uint32_t total = 0;
    std::uint32_t passed = 0;
    std::uint32_t failed = 0;
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t cached_tokens = 0;
    double cost_usd = 0.0;
    std::optional<std::string> error;

    friend bool operator==(const BenchRunRecord&, const BenchRunRecord&) = default;
};

// One played turn of a run (the run's id is kept beside it).
struct BenchTurnRecord {
    std::string scenario;
    std::uint32_t turn = 0;
    std::uint32_t total_turns = 0;
    std::string user_query;
    bool passed = false;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t cached_tokens = 0;
    double cost_usd = 0.0;
    std::string answer_preview;
    std::vector<std::string> failures;
    std::optional<std::string> error;

    friend bool operator==(const BenchTurnRecord&, const BenchTurnRecord&) = default;
};

}  // namespace brenlow::bench

// The API forms: every key written, in declared order; a non-finite cost as
// null.
namespace corvane::config {

template <>
struct Describe<brenlow::bench::BenchRunRecord> {
    using T = brenlow::bench::BenchRunRecord;
    static constexpr std::string_view name = "BenchRunRecord";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id), field("template", &T::template_), CORVANE_FIELD(model),
        CORVANE_FIELD(config_source), CORVANE_FIELD(config_ref),
        CORVANE_FIELD(config_commit), CORVANE_FIELD(agent_config),
        CORVANE_FIELD(bench_yaml), CORVANE_FIELD(status), CORVANE_FIELD(started_at),
        CORVANE_FIELD(finished_at), CORVANE_FIELD(total), CORVANE_FIELD(passed),
        CORVANE_FIELD(failed), CORVANE_FIELD(prompt_tokens),
        CORVANE_FIELD(completion_tokens), CORVANE_FIELD(cached_tokens),
        CORVANE_FIELD(cost_usd), CORVANE_FIELD(error),
    };
};

template <>
struct Describe<brenlow::bench::BenchTurnRecord> {
    using T = brenlow::bench::BenchTurnRecord;
    static constexpr std::string_view name = "BenchTurnRecord";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(scenario), CORVANE_FIELD(turn), CORVANE_FIELD(total_turns),
        CORVANE_FIELD(user_query), CORVANE_FIELD(passed), CORVANE_FIELD(elapsed_ms),
        CORVANE_FIELD(prompt_tokens), CORVANE_FIELD(completion_tokens),
        CORVANE_FIELD(cached_tokens), CORVANE_FIELD(cost_usd),
        CORVANE_FIELD(answer_preview), CORVANE_FIELD(failures), CORVANE_FIELD(error),
    };
};

}  // namespace corvane::config

namespace brenlow::bench {

inline corvane::Json to_json(const BenchRunRecord& run) { return corvane::config::to_json(run); }
inline corvane::Json to_json(const BenchTurnRecord& turn) { return corvane::config::to_json(turn); }

class BenchStore {
public:
    explicit BenchStore(corvane::duckdb::SharedConnectionPtr conn) : conn_(std::move(conn)) {}

    // Creates the file's folder, joins the file's shared connection and runs
    // the schema (no settings, no checkpoint, no repair).
    static corvane::Result<std::shared_ptr<BenchStore>> open(std::string_view path);

    corvane::Result<void> insert_run(const BenchRunRecord& run);
    corvane::Result<void> insert_turn(const std::string& run_id, const BenchTurnRecord& turn);
    // The final state of a run; an id without a row changes nothing.
    corvane::Result<void> finish_run(const BenchRunRecord& run);
    corvane::Result<std::optional<BenchRunRecord>> get_run(const std::string& id);
    // Newest started_at first, ties by the larger id.
    corvane::Result<std::vector<BenchRunRecord>> list_runs(const std::string& template_name, std::int64_t limit,
                                                           std::int64_t offset);
    // In insertion order.
    corvane::Result<std::vector<BenchTurnRecord>> list_turns(const std::string& run_id);

    const corvane::duckdb::SharedConnectionPtr& connection() const { return conn_; }

    // One bounded round of the run retention (duckdb/purge_round.hpp): at
    // most `limit` runs that started before `cutoff`, oldest first, with
    // their turns; a run still "running" is kept.
    corvane::Result<corvane::duckdb::PurgeRound> purge_runs_round(std::chrono::system_clock::time_point cutoff,
                                                                  std::size_t limit);

private:
    corvane::duckdb::SharedConnectionPtr conn_;
};

}  // namespace brenlow::bench
