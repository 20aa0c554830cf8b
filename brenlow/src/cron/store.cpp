/*
 * Keeps cron job specs and the history of runs in a DuckDB database. Each operation goes through
 * locked() on the store's one connection and hands failures back as a Result. Jobs are one row per
 * name, replaced on change, while runs are only added and later purged by age. The run queries
 * share one reader that goes by column position, so their column lists must stay in step with it.
 */
#include "brenlow/cron/store.hpp"

#include <filesystem>

#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/time_format.hpp"

namespace brenlow::cron {

using corvane::Err;
using corvane::duckdb::Connection;
using corvane::duckdb::Params;

namespace {

// Every statement has IF NOT EXISTS, so the text can run again on a database that already has the
// tables; a column added here does not reach such a table. The sequence comes first because the
// default of cron_runs.id uses it. No foreign key ties runs to cron_jobs, as runs of configuration
// jobs have no row there.
constexpr std::string_view kSchema = R"sql(
CREATE SEQUENCE IF NOT EXISTS cron_runs_seq;
CREATE TABLE IF NOT EXISTS cron_jobs (
    name TEXT PRIMARY KEY,
    source TEXT NOT NULL,
    spec JSON NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS cron_runs (
    id BIGINT PRIMARY KEY DEFAULT nextval('cron_runs_seq'),
    name TEXT NOT NULL,
    template TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    status TEXT NOT NULL,
    prompt_tokens BIGINT,
    completion_tokens BIGINT,
    cached_tokens BIGINT,
    cost_usd DOUBLE,
    session_id TEXT,
    pid TEXT,
    error TEXT
);
CREATE INDEX IF NOT EXISTS idx_cron_runs_name_time ON cron_runs(name, started_at);
)sql";

// Registering a name again overwrites its row, so a job has one stored spec at most.
constexpr std::string_view kUpsert =
    "INSERT INTO cron_jobs (name, source, spec, updated_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(name) DO UPDATE SET source = excluded.source, spec = excluded.spec, updated_at = excluded.updated_at";
// The placeholders ?1 to ?12 follow the order in which insert_run fills its parameters; change
// both together.
constexpr std::string_view kInsertRun =
    "INSERT INTO cron_runs (name, template, started_at, finished_at, status, prompt_tokens, completion_tokens, "
    "cached_tokens, cost_usd, session_id, pid, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// started_at is sorted as text, and the id settles ties, so of two runs with the same start time
// the one inserted later comes first. read_runs depends on this column order.
constexpr std::string_view kListRuns =
    "SELECT name, template, started_at, finished_at, status, prompt_tokens, completion_tokens, cached_tokens, "
    "cost_usd, session_id, pid, error FROM cron_runs ORDER BY started_at DESC, id DESC LIMIT ?1 OFFSET ?2";

// insert_run writes the token counts as 64-bit integers; this brings them back to 32 bits and
// passes a read error on.
corvane::Result<std::uint32_t> count(const corvane::duckdb::QueryResult& rows, std::size_t col) {
    auto v = rows.i64(col);
    if (!v) return Err{v.error()};
    return static_cast<std::uint32_t>(*v);
}

}  // namespace

// The schema is handed over with the path, so the caller gets a store whose tables exist, or an
// error.
corvane::Result<std::shared_ptr<CronStore>> CronStore::open(std::string_view path) {
    auto conn = corvane::duckdb::open_store_with_schema(path, kSchema, "cron store", "brenlow::cron");
    if (!conn) return Err{conn.error()};
    return std::make_shared<CronStore>(std::move(*conn));
}

corvane::Result<void> CronStore::upsert_job(const std::string& name, const std::string& source,
                                            const std::string& spec) {
    // The name is a primary key; one that fails this check is refused before any SQL runs.
    if (auto within = corvane::duckdb::require_key_within("a cron job's name", name); !within) return within;
    Params params{name, source, spec, corvane::util::format_rfc3339_offset(corvane::platform::utc_now())};
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<void> {
        auto done = c.execute_cached(kUpsert, params);
        if (!done) return Err{done.error()};
        return {};
    });
}

// Removes the spec only. The rows in cron_runs stay, so a job registered again under this name can
// still show its last run.
corvane::Result<std::uint64_t> CronStore::delete_job(const std::string& name) {
    return corvane::duckdb::locked(*conn_, [&](Connection& c) {
        return c.execute_cached("DELETE FROM cron_jobs WHERE name = ?1", {name});
    });
}

// Gives pairs of name and spec text; parsing is left to the caller. One unreadable column fails
// the whole call, so a partial list is not returned.
corvane::Result<std::vector<std::pair<std::string, std::string>>> CronStore::list_jobs() {
    using Rows = std::vector<std::pair<std::string, std::string>>;
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<Rows> {
        auto rows = c.query_cached("SELECT name, spec FROM cron_jobs ORDER BY name");
        if (!rows) return Err{rows.error()};
        Rows out;
        while (rows->next()) {
            auto name = rows->text(0);
            if (!name) return Err{name.error()};
            auto spec = rows->text(1);
            if (!spec) return Err{spec.error()};
            out.emplace_back(std::move(*name), std::move(*spec));
        }
        // next() also ends the loop when fetching fails, so without this test a list cut short
        // would pass for a complete one.
        if (rows->fetch_error()) return Err{*rows->fetch_error()};
        return out;
    });
}

corvane::Result<void> CronStore::insert_run(const CronRunRow& row) {
    if (auto within = corvane::duckdb::require_key_within("a cron job's name", row.name); !within) return within;
    // Position decides the meaning here: the first value is ?1 of kInsertRun and the last is ?12.
    // The id is left out, as the sequence supplies it.
    Params params{row.name,
                  row.template_,
                  row.started_at,
                  row.finished_at,
                  row.status,
                  static_cast<std::int64_t>(row.prompt_tokens),
                  static_cast<std::int64_t>(row.completion_tokens),
                  static_cast<std::int64_t>(row.cached_tokens),
                  row.cost_usd,
                  row.session_id,
                  row.pid,
                  row.error};
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<void> {
        auto done = c.execute_cached(kInsertRun, params);
        if (!done) return Err{done.error()};
        return {};
    });
}

namespace {

// The rows of a query over the columns of kListRuns, in its order.
corvane::Result<std::vector<CronRunRow>> read_runs(corvane::duckdb::QueryResult& rows) {
    std::vector<CronRunRow> out;
    while (rows.next()) {
        CronRunRow row;
        // All twelve columns are read first and checked together below. The opt_text ones are
        // finished_at, session_id, pid and error, which the schema allows to be NULL.
        auto name = rows.text(0);
        auto template_ = rows.text(1);
        auto started = rows.text(2);
        auto finished = rows.opt_text(3);
        auto status = rows.text(4);
        auto prompt = count(rows, 5);
        auto completion = count(rows, 6);
        auto cached = count(rows, 7);
        auto cost = rows.f64(8);
        auto session = rows.opt_text(9);
        auto pid = rows.opt_text(10);
        auto error = rows.opt_text(11);
        // A column that was read gives a null pointer, a failed one points to its error; the first
        // error in this order is returned. The dereferences below rely on this loop having ruled
        // out failures.
        for (const std::string* e :
             {name ? nullptr : &name.error(), template_ ? nullptr : &template_.error(),
              started ? nullptr : &started.error(), finished ? nullptr : &finished.error(),
              status ? nullptr : &status.error(), prompt ? nullptr : &prompt.error(),
              completion ? nullptr : &completion.error(), cached ? nullptr : &cached.error(),
              cost ? nullptr : &cost.error(), session ? nullptr : &session.error(),
              pid ? nullptr : &pid.error(), error ? nullptr : &error.error()})
            if (e) return Err{*e};
        row.name = std::move(*name);
        row.template_ = std::move(*template_);
        row.started_at = std::move(*started);
        row.finished_at = std::move(*finished);
        row.status = std::move(*status);
        row.prompt_tokens = *prompt;
        row.completion_tokens = *completion;
        row.cached_tokens = *cached;
        row.cost_usd = *cost;
        row.session_id = std::move(*session);
        row.pid = std::move(*pid);
        row.error = std::move(*error);
        out.push_back(std::move(row));
    }
    if (rows.fetch_error()) return Err{*rows.fetch_error()};
    return out;
}

}  // namespace

// `offset` skips that many of the newest runs, so 20 and 40 give the 41st to the 60th.
corvane::Result<std::vector<CronRunRow>> CronStore::list_runs(std::int64_t limit, std::int64_t offset) {
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<std::vector<CronRunRow>> {
        auto rows = c.query_cached(kListRuns, {limit, offset});
        if (!rows) return Err{rows.error()};
        return read_runs(*rows);
    });
}

corvane::Result<std::vector<CronRunRow>> CronStore::last_runs(const std::vector<std::string>& names) {
    // No names would leave an empty IN list, which is not valid SQL.
    if (names.empty()) return std::vector<CronRunRow>{};
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<std::vector<CronRunRow>> {
        Params params;
        // One value for each placeholder of the IN list built below.
        for (const auto& name : names) params.emplace_back(name);
        // Numbers the runs of each name from the newest down and keeps number 1. With runs of a at
        // 10:00 and 11:00 and of b at 09:00 on one day, it gives a at 11:00 and b at 09:00. A name
        // without runs gives no row, so callers must match by name and not by position.
        auto rows = c.query_cached(
            "SELECT name, template, started_at, finished_at, status, prompt_tokens, completion_tokens, cached_tokens, "
            "cost_usd, session_id, pid, error FROM cron_runs WHERE name IN (" +
                corvane::duckdb::placeholder_list(names.size()) +
                ") QUALIFY row_number() OVER (PARTITION BY name ORDER BY started_at DESC, id DESC) = 1",
            params);
        if (!rows) return Err{rows.error()};
        return read_runs(*rows);
    });
}

// An unreadable start time turns to NULL in TRY_CAST; the comparison is then NULL too, which does
// not select the row.
corvane::Result<corvane::duckdb::PurgeRound> CronStore::purge_runs_round(std::chrono::system_clock::time_point cutoff,
                                                                     std::size_t limit) {
    // The times are RFC 3339 texts; one DuckDB cannot read is kept.
    static const corvane::duckdb::PurgeTable kExpired{
        "cron_runs", "id", "TRY_CAST(started_at AS TIMESTAMPTZ) < CAST(? AS TIMESTAMPTZ)", {}};
    // "+00" marks the cutoff as UTC. Without an offset, DuckDB would read the text in the
    // session's time zone and shift the cutoff by that zone's distance from UTC.
    return corvane::duckdb::purge_round(*conn_, kExpired, {corvane::util::format_sql_seconds(cutoff) + "+00"}, limit);
}

}  // namespace brenlow::cron
