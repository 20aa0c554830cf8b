/*
 * Keeps workflow runs in one DuckDB table, a row per run with its step list as JSON. upsert_run
 * writes a run, and a second write of the same id updates its row; get_run and list_runs rebuild
 * runs through decode_row. The statements issued here go through locked on the single connection,
 * and failures come back as Result errors. list_runs and count_runs read their name filter alike,
 * so a total fits its pages.
 */
#include "brenlow/workflow/store.hpp"

#include <string>

#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/util/time_format.hpp"

namespace brenlow::workflow {

using corvane::Err;
using corvane::duckdb::Connection;
using corvane::duckdb::Params;

namespace {

// IF NOT EXISTS leaves a table and index from an earlier opening as they are. finished_at, error
// and steps may be NULL; a run still going has no finish time.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS workflow_runs (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    trigger TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    status TEXT NOT NULL,
    error TEXT,
    steps JSON
);
CREATE INDEX IF NOT EXISTS idx_workflow_runs_name_time ON workflow_runs(name, started_at);
)sql";

// For an id already present only the four columns listed change; name, trigger and started_at keep
// the values of the first write.
constexpr std::string_view kUpsert =
    "INSERT INTO workflow_runs (id, name, trigger, started_at, finished_at, status, error, steps)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "finished_at = excluded.finished_at,\n"
    "status = excluded.status,\n"
    "error = excluded.error,\n"
    "steps = excluded.steps";
// decode_row reads these columns by position, 0 to 7, so a change of order here must be made there
// too.
constexpr std::string_view kColumns = "SELECT id, name, trigger, started_at, finished_at, status, error, steps\n";
// The id breaks ties between runs with the same start time. Without it, their order could differ
// between queries and a run could repeat or go missing across pages.
constexpr std::string_view kOrder = "ORDER BY started_at DESC, id DESC\n";

// "?1, ?2, ..., ?k"
std::string placeholders(std::size_t k) {
    // A k of 0 would give empty text and so an empty IN list; both callers return early on an
    // empty name list.
    std::string out;
    for (std::size_t i = 1; i <= k; ++i) {
        if (i > 1) out += ", ";
        out += '?';
        out += std::to_string(i);
    }
    return out;
}

// Decodes the row the result stands on, so next() must have returned true first. A column that
// cannot be read fails the whole row, apart from the content of the step list.
corvane::Result<WorkflowRun> decode_row(const corvane::duckdb::QueryResult& rows) {
    auto id = rows.text(0);
    auto name = rows.text(1);
    auto trigger = rows.text(2);
    auto started = rows.text(3);
    auto finished = rows.opt_text(4);
    auto status = rows.text(5);
    auto error = rows.opt_text(6);
    auto steps = rows.opt_text(7);
    // Collects a pointer to each column's error, null where the read succeeded, and returns the
    // first one in column order. The values are moved out only after this check.
    for (const std::string* e :
         {id ? nullptr : &id.error(), name ? nullptr : &name.error(), trigger ? nullptr : &trigger.error(),
          started ? nullptr : &started.error(), finished ? nullptr : &finished.error(),
          status ? nullptr : &status.error(), error ? nullptr : &error.error(), steps ? nullptr : &steps.error()})
        if (e) return Err{*e};
    WorkflowRun run;
    run.id = std::move(*id);
    run.name = std::move(*name);
    run.trigger = std::move(*trigger);
    run.started_at = std::move(*started);
    run.finished_at = std::move(*finished);
    run.status = std::move(*status);
    run.error = std::move(*error);
    // A damaged step list never fails the read: it reads as no steps.
    if (*steps) {
        auto list = WorkflowStepStatus::read_list(**steps);
        if (list) run.steps = std::move(*list);
    }
    return run;
}

// One unreadable row fails the whole list; no partial result is returned.
corvane::Result<std::vector<WorkflowRun>> decode_all(corvane::duckdb::QueryResult& rows) {
    std::vector<WorkflowRun> out;
    while (rows.next()) {
        auto run = decode_row(rows);
        if (!run) return Err{run.error()};
        out.push_back(std::move(*run));
    }
    // next() gives false on a failed fetch as well as at the end. Without this check a list cut
    // short would pass for a complete one.
    if (rows.fetch_error()) return Err{*rows.fetch_error()};
    return out;
}

}  // namespace

corvane::Result<std::shared_ptr<WorkflowStore>> WorkflowStore::open(std::string_view path) {
    auto conn = corvane::duckdb::open_store_with_schema(path, kSchema, "workflow store", "brenlow::workflow");
    if (!conn) return Err{conn.error()};
    return std::make_shared<WorkflowStore>(std::move(*conn));
}

corvane::Result<void> WorkflowStore::upsert_run(const WorkflowRun& run) {
    // The id and the name are both held in an index, so their size is checked before anything is
    // written.
    for (const auto& [what, key] : {std::pair<std::string_view, std::string_view>{"a workflow run's id", run.id},
                                    {"a workflow's name", run.name}})
        if (auto within = corvane::duckdb::require_key_within(what, key); !within) return within;
    // The order matches ?1 to ?8 in kUpsert. Building the step text here keeps that work outside
    // the lock.
    Params params{run.id,     run.name,  run.trigger, run.started_at, run.finished_at,
                  run.status, run.error, steps_text(run.steps)};
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<void> {
        auto done = c.execute_cached(kUpsert, params);
        if (!done) return Err{done.error()};
        return {};
    });
}

// An unknown id is a success with an empty optional; an error means that the query or the decoding
// failed.
corvane::Result<std::optional<WorkflowRun>> WorkflowStore::get_run(const std::string& id) {
    const std::string sql = std::string(kColumns) + "FROM workflow_runs WHERE id = ?1";
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<std::optional<WorkflowRun>> {
        auto rows = c.query_cached(sql, {id});
        if (!rows) return Err{rows.error()};
        if (!rows->next()) {
            if (rows->fetch_error()) return Err{*rows->fetch_error()};
            return std::optional<WorkflowRun>{};
        }
        auto run = decode_row(*rows);
        if (!run) return Err{run.error()};
        return std::optional<WorkflowRun>{std::move(*run)};
    });
}

corvane::Result<std::vector<WorkflowRun>> WorkflowStore::list_runs(
    std::int64_t limit, std::int64_t offset, const std::optional<std::vector<std::string>>& names) {
    // No filter at all means every run, whereas an empty filter matches none and needs no query.
    if (names && names->empty()) return std::vector<WorkflowRun>{};
    std::string sql(kColumns);
    Params params;
    if (!names) {
        sql += "FROM workflow_runs\n";
        sql += kOrder;
        sql += "LIMIT ?1 OFFSET ?2";
    } else {
        const std::size_t k = names->size();
        sql += "FROM workflow_runs WHERE name IN (" + placeholders(k) + ")\n";
        sql += kOrder;
        // Limit and offset are numbered after the names: two names give IN (?1, ?2) with LIMIT ?3
        // OFFSET ?4.
        sql += "LIMIT ?" + std::to_string(k + 1) + " OFFSET ?" + std::to_string(k + 2);
        for (const auto& n : *names) params.emplace_back(n);
    }
    // Added last in both branches, because the numbering above expects the names first.
    params.emplace_back(limit);
    params.emplace_back(offset);
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<std::vector<WorkflowRun>> {
        // Sorted listings are prepared afresh each time: a cached plan made
        // while the table was small compresses the sorted texts by that
        // moment's statistics and cuts them when run again later.
        auto rows = c.query(sql, params);
        if (!rows) return Err{rows.error()};
        return decode_all(*rows);
    });
}

corvane::Result<std::int64_t> WorkflowStore::count_runs(const std::optional<std::vector<std::string>>& names) {
    if (names && names->empty()) return std::int64_t{0};
    std::string sql = "SELECT COUNT(*) FROM workflow_runs";
    Params params;
    if (names) {
        // The statement text depends on the number of names, not on the names themselves, which
        // are bound as parameters.
        sql += " WHERE name IN (" + placeholders(names->size()) + ")";
        for (const auto& n : *names) params.emplace_back(n);
    }
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<std::int64_t> {
        auto rows = c.query_cached(sql, params);
        if (!rows) return Err{rows.error()};
        if (!rows->next()) {
            if (rows->fetch_error()) return Err{*rows->fetch_error()};
            return std::int64_t{0};
        }
        return rows->i64(0);
    });
}

// Marks every row still 'running' as failed, without checking whether the run is alive. It must
// therefore be called before new runs start, or it would hit those too.
corvane::Result<std::uint64_t> WorkflowStore::mark_interrupted_runs() {
    return corvane::duckdb::locked(*conn_, [&](Connection& c) {
        return c.execute("UPDATE workflow_runs SET status = 'error', error = ?1 WHERE status = 'running'",
                         {kInterruptedRunError});
    });
}

// Runs still marked 'running' are kept whatever their age. TRY_CAST turns an unreadable start time
// into NULL, and a comparison with NULL selects no row.
corvane::Result<corvane::duckdb::PurgeRound> WorkflowStore::purge_runs_round(std::chrono::system_clock::time_point cutoff,
                                                                     std::size_t limit) {
    // The times are RFC 3339 texts; one DuckDB cannot read is kept.
    static const corvane::duckdb::PurgeTable kExpired{
        "workflow_runs", "id", "status <> 'running' AND TRY_CAST(started_at AS TIMESTAMPTZ) < CAST(? AS TIMESTAMPTZ)", {}};
    // The "+00" marks the cutoff as UTC; without an offset the cast would read it in the session's
    // time zone.
    return corvane::duckdb::purge_round(*conn_, kExpired, {corvane::util::format_sql_seconds(cutoff) + "+00"}, limit);
}

}  // namespace brenlow::workflow
