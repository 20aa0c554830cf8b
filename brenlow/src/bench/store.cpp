/*
 * Keeps benchmark runs and their turns in two DuckDB tables. Opening creates the folder, the
 * connection and the schema, so an existing store object can rely on its tables. A run's row is
 * inserted at its start and updated once at its end, while turns are appended in between and tied
 * to it by run_id. Statements run under the lock of one shared connection. Reads go through a row
 * reader that collects the first bad cell, and errors are returned as results. Column lists,
 * placeholders and cell indexes are matched by position alone, so they have to change together.
 */
#include "brenlow/bench/store.hpp"

#include <algorithm>
#include <filesystem>

#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/util/time_format.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/json_parse.hpp"

namespace brenlow::bench {

using corvane::Err;
using corvane::Json;
using corvane::duckdb::Connection;
using corvane::duckdb::Params;
using corvane::duckdb::QueryResult;

namespace {

// Executed at each open, hence IF NOT EXISTS throughout. That also means an existing table is left
// as it is: a column added here does not reach a database created earlier. No foreign key links
// turns to runs, so the code itself has to keep the two in step.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS bench_runs (
    id TEXT PRIMARY KEY,
    template TEXT NOT NULL,
    model TEXT,
    config_source TEXT,
    config_ref TEXT,
    config_commit TEXT,
    agent_config JSON,
    bench_yaml JSON,
    status TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    total INTEGER NOT NULL DEFAULT 0,
    passed INTEGER NOT NULL DEFAULT 0,
    failed INTEGER NOT NULL DEFAULT 0,
    prompt_tokens BIGINT NOT NULL DEFAULT 0,
    completion_tokens BIGINT NOT NULL DEFAULT 0,
    cached_tokens BIGINT NOT NULL DEFAULT 0,
    cost_usd DOUBLE NOT NULL DEFAULT 0,
    error TEXT
);
CREATE TABLE IF NOT EXISTS bench_turns (
    run_id TEXT NOT NULL,
    scenario TEXT NOT NULL,
    turn INTEGER NOT NULL,
    total_turns INTEGER NOT NULL,
    user_query TEXT NOT NULL,
    passed BOOLEAN NOT NULL,
    elapsed_ms BIGINT NOT NULL,
    prompt_tokens BIGINT NOT NULL DEFAULT 0,
    completion_tokens BIGINT NOT NULL DEFAULT 0,
    cached_tokens BIGINT NOT NULL DEFAULT 0,
    cost_usd DOUBLE NOT NULL DEFAULT 0,
    answer_preview TEXT NOT NULL,
    failures JSON,
    error TEXT
);
CREATE INDEX IF NOT EXISTS idx_bench_runs_template_time ON bench_runs(template, started_at);
CREATE INDEX IF NOT EXISTS idx_bench_turns_run ON bench_turns(run_id);
)sql";

// This order is a contract between insert_run_sql, the parameters in insert_run and the indexes in
// map_run. There are 19 columns, so id is placeholder ?1 and cell 0, and error is ?19 and cell 18.
constexpr std::string_view kRunColumns =
    "id, template, model, config_source, config_ref, config_commit, agent_config, bench_yaml, status, started_at, "
    "finished_at, total, passed, failed, prompt_tokens, completion_tokens, cached_tokens, cost_usd, error";

// The placeholders follow the order of the parameters in insert_turn.
constexpr std::string_view kInsertTurn =
    "INSERT INTO bench_turns (run_id, scenario, turn, total_turns, user_query, passed, elapsed_ms, prompt_tokens, "
    "completion_tokens, cached_tokens, cost_usd, answer_preview, failures, error) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// Touches only what changes during a run; template, model, config fields, agent_config, bench_yaml
// and started_at keep their values from the insert. The id comes first among the parameters
// although it stands last in the statement.
constexpr std::string_view kFinishRun =
    "UPDATE bench_runs SET status = ?2, finished_at = ?3, total = ?4, passed = ?5, failed = ?6, prompt_tokens = ?7, "
    "completion_tokens = ?8, cached_tokens = ?9, cost_usd = ?10, error = ?11 WHERE id = ?1";
// Leaves out run_id, so the cells are shifted against the insert: scenario is ?2 there but cell 0
// here. The table has no sequence column, and rowid gives the order of insertion, which is the
// order of play because the run awaits each insert.
constexpr std::string_view kListTurns =
    "SELECT scenario, turn, total_turns, user_query, passed, elapsed_ms, prompt_tokens, completion_tokens, "
    "cached_tokens, cost_usd, answer_preview, failures, error FROM bench_turns WHERE run_id = ?1 ORDER BY rowid";

// Reuses kRunColumns so that inserts and selects name the same columns. The placeholders are
// written out by hand and must match their number.
std::string insert_run_sql() {
    std::string sql = "INSERT INTO bench_runs (";
    sql += kRunColumns;
    sql += ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)";
    return sql;
}

// An absent value stays absent instead of turning into the JSON text "null".
std::optional<std::string> json_text(const std::optional<Json>& value) {
    if (!value) return std::nullopt;
    return corvane::to_json_text(*value);
}

// A JSON cell read as text and parsed; NULL or text that does not parse is absent.
std::optional<Json> parse_json(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto value = corvane::read_json(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// Reads the cells of one row in order, keeping the first error.
class RowReader {
public:
    // Keeps a reference to the result set and reads its current row, so a reader serves one row
    // and must not outlive the result.
    explicit RowReader(const QueryResult& rows) : rows_(rows) {}
    // On an error the getters return a neutral value, so a mapper can fill the whole record
    // without branching. It must then look at error() once before handing the record out.
    std::string text(std::size_t col) { return take(rows_.text(col), std::string()); }
    std::optional<std::string> opt_text(std::size_t col) {
        return take(rows_.opt_text(col), std::optional<std::string>());
    }
    std::int64_t i64(std::size_t col) { return take(rows_.i64(col), std::int64_t{0}); }
    double f64(std::size_t col) { return take(rows_.f64(col), 0.0); }
    bool boolean(std::size_t col) {
        // Goes through JSON so that the cell's type can be tested: a NULL or a number is reported
        // as an error and not taken for false.
        Json cell = rows_.json(col);
        if (cell.is_boolean()) return cell.get<bool>();
        if (!error_) error_ = "column " + std::to_string(col) + " is not a boolean";
        return false;
    }
    const std::optional<std::string>& error() const { return error_; }

private:
    template <class T>
    T take(corvane::Result<T> r, T fallback) {
        if (r) return std::move(*r);
        // Later errors are dropped, so the message names the cell that went wrong first.
        if (!error_) error_ = r.error();
        return fallback;
    }
    const QueryResult& rows_;
    std::optional<std::string> error_;
};

// One unreadable cell rejects the whole record. The two JSON columns are more lenient: text that
// does not parse merely leaves the field absent.
corvane::Result<BenchRunRecord> map_run(const QueryResult& rows) {
    RowReader r(rows);
    BenchRunRecord run;
    run.id = r.text(0);
    run.template_ = r.text(1);
    run.model = r.opt_text(2);
    run.config_source = r.opt_text(3);
    run.config_ref = r.opt_text(4);
    run.config_commit = r.opt_text(5);
    run.agent_config = parse_json(r.opt_text(6));
    run.bench_yaml = parse_json(r.opt_text(7));
    run.status = r.text(8);
    run.started_at = r.text(9);
    run.finished_at = r.opt_text(10);
    // Counts are bound as signed 64-bit integers on insert, so they are narrowed back to the
    // record's unsigned types here.
    run.total = static_cast<std::uint32_t>(r.i64(11));
    run.passed = static_cast<std::uint32_t>(r.i64(12));
    run.failed = static_cast<std::uint32_t>(r.i64(13));
    run.prompt_tokens = static_cast<std::uint64_t>(r.i64(14));
    run.completion_tokens = static_cast<std::uint64_t>(r.i64(15));
    run.cached_tokens = static_cast<std::uint64_t>(r.i64(16));
    run.cost_usd = r.f64(17);
    run.error = r.opt_text(18);
    if (r.error()) return Err{*r.error()};
    return run;
}

// The indexes follow kListTurns, not the insert.
corvane::Result<BenchTurnRecord> map_turn(const QueryResult& rows) {
    RowReader r(rows);
    BenchTurnRecord turn;
    const std::string failures = r.text(11);
    turn.scenario = r.text(0);
    turn.turn = static_cast<std::uint32_t>(r.i64(1));
    turn.total_turns = static_cast<std::uint32_t>(r.i64(2));
    turn.user_query = r.text(3);
    turn.passed = r.boolean(4);
    turn.elapsed_ms = static_cast<std::uint64_t>(r.i64(5));
    turn.prompt_tokens = static_cast<std::uint64_t>(r.i64(6));
    turn.completion_tokens = static_cast<std::uint64_t>(r.i64(7));
    turn.cached_tokens = static_cast<std::uint64_t>(r.i64(8));
    turn.cost_usd = r.f64(9);
    turn.answer_preview = r.text(10);
    turn.error = r.opt_text(12);
    // Checked before the failures text is parsed, because after a bad cell that text may only be
    // the reader's empty fallback.
    if (r.error()) return Err{*r.error()};
    auto read = corvane::read_json(failures);
    const Json list = read ? std::move(*read) : Json(nullptr);
    // All or nothing: ["a","b"] yields two failures, while ["a",1], an object or unparsable text
    // yields none and is not an error. The passed flag is read separately and is not affected.
    if (list.is_array() && std::all_of(list.begin(), list.end(), [](const Json& v) { return v.is_string(); }))
        for (const auto& v : list) turn.failures.push_back(v.get<std::string>());
    return turn;
}

// Shared by the three writes. It holds the connection's lock while the statement executes and
// passes on only success or the error, so a caller does not learn how many rows were changed.
corvane::Result<void> run_statement(corvane::duckdb::SharedConnection& conn, std::string_view sql,
                                    const Params& params) {
    return corvane::duckdb::locked(conn, [&](Connection& c) -> corvane::Result<void> {
        auto done = c.execute(sql, params);
        if (!done) return Err{done.error()};
        return {};
    });
}

}  // namespace

corvane::Result<std::shared_ptr<BenchStore>> BenchStore::open(std::string_view path) {
    const std::filesystem::path p{std::string(path)};
    // A bare file name has no parent folder, so there is nothing to create. For "data/bench.db"
    // the folder "data" is created first, since DuckDB does not create missing folders itself.
    if (p.has_parent_path() && !p.parent_path().empty()) {
        corvane::platform::FsError error;
        if (!corvane::platform::create_dir_all(p.parent_path(), &error)) return Err{error.message};
    }
    auto conn = corvane::duckdb::open_store_connection(path, "bench store", "brenlow::bench");
    if (!conn) return Err{conn.error()};
    // Runs before the object is built, so a failed schema yields an error and no half-ready store.
    auto schema = corvane::duckdb::locked(**conn, [](Connection& c) { return c.execute_batch(kSchema); });
    if (!schema) return Err{schema.error()};
    return std::make_shared<BenchStore>(std::move(*conn));
}

// Expects an id that is not yet in the table; the primary key makes a second insert of the same id
// fail.
corvane::Result<void> BenchStore::insert_run(const BenchRunRecord& run) {
    // Both values are index keys, the id as primary key and the template in the time index. They
    // are checked before anything is written, and the first one that is refused ends the insert.
    // The pairs only view strings of the run, which outlives the loop.
    for (const auto& [what, key] : {std::pair<std::string_view, std::string_view>{"a benchmark run's id", run.id},
                                    {"a benchmark's template", run.template_}})
        if (auto within = corvane::duckdb::require_key_within(what, key); !within) return within;
    Params params{run.id,
                  run.template_,
                  run.model,
                  run.config_source,
                  run.config_ref,
                  run.config_commit,
                  json_text(run.agent_config),
                  json_text(run.bench_yaml),
                  run.status,
                  run.started_at,
                  run.finished_at,
                  static_cast<std::int64_t>(run.total),
                  static_cast<std::int64_t>(run.passed),
                  static_cast<std::int64_t>(run.failed),
                  static_cast<std::int64_t>(run.prompt_tokens),
                  static_cast<std::int64_t>(run.completion_tokens),
                  static_cast<std::int64_t>(run.cached_tokens),
                  run.cost_usd,
                  run.error};
    return run_statement(*conn_, insert_run_sql(), params);
}

// Appends without looking for an earlier row: the table has no unique key, so calling this twice
// with the same turn stores it twice. The run's own row is neither checked nor changed.
corvane::Result<void> BenchStore::insert_turn(const std::string& run_id, const BenchTurnRecord& turn) {
    if (auto within = corvane::duckdb::require_key_within("a benchmark run's id", run_id); !within) return within;
    Params params{run_id,
                  turn.scenario,
                  static_cast<std::int64_t>(turn.turn),
                  static_cast<std::int64_t>(turn.total_turns),
                  turn.user_query,
                  turn.passed,
                  static_cast<std::int64_t>(turn.elapsed_ms),
                  static_cast<std::int64_t>(turn.prompt_tokens),
                  static_cast<std::int64_t>(turn.completion_tokens),
                  static_cast<std::int64_t>(turn.cached_tokens),
                  turn.cost_usd,
                  turn.answer_preview,
                  corvane::to_json_text(Json(turn.failures)),
                  turn.error};
    return run_statement(*conn_, kInsertTurn, params);
}

// Replaces the counts with the record's values and does not add to them, so the caller must pass
// final totals. An id without a row changes nothing and still counts as success.
corvane::Result<void> BenchStore::finish_run(const BenchRunRecord& run) {
    Params params{run.id,
                  run.status,
                  run.finished_at,
                  static_cast<std::int64_t>(run.total),
                  static_cast<std::int64_t>(run.passed),
                  static_cast<std::int64_t>(run.failed),
                  static_cast<std::int64_t>(run.prompt_tokens),
                  static_cast<std::int64_t>(run.completion_tokens),
                  static_cast<std::int64_t>(run.cached_tokens),
                  run.cost_usd,
                  run.error};
    return run_statement(*conn_, kFinishRun, params);
}

// Has three results: an error, an empty optional for an unknown id, or the run. Callers have to
// tell the first two apart.
corvane::Result<std::optional<BenchRunRecord>> BenchStore::get_run(const std::string& id) {
    const std::string sql = "SELECT " + std::string(kRunColumns) + " FROM bench_runs WHERE id = ?1";
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<std::optional<BenchRunRecord>> {
        auto rows = c.query(sql, {id});
        if (!rows) return Err{rows.error()};
        // A false next() means either the end of the rows or a failed fetch; without the check
        // below, a read error would look like an unknown id.
        if (!rows->next()) {
            if (rows->fetch_error()) return Err{*rows->fetch_error()};
            return std::optional<BenchRunRecord>();
        }
        auto run = map_run(*rows);
        if (!run) return Err{run.error()};
        return std::optional<BenchRunRecord>(std::move(*run));
    });
}

corvane::Result<std::vector<BenchRunRecord>> BenchStore::list_runs(const std::string& template_name,
                                                                   std::int64_t limit, std::int64_t offset) {
    // Runs with equal started_at are ordered by id, so that the order is fixed and pages cut by
    // limit and offset do not shuffle them.
    const std::string sql = "SELECT " + std::string(kRunColumns) +
                            " FROM bench_runs WHERE template = ?1 ORDER BY started_at DESC, id DESC LIMIT ?2 OFFSET ?3";
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<std::vector<BenchRunRecord>> {
        // Sorted listings are prepared afresh each time (see the cron store).
        auto rows = c.query(sql, {template_name, limit, offset});
        if (!rows) return Err{rows.error()};
        std::vector<BenchRunRecord> out;
        while (rows->next()) {
            auto run = map_run(*rows);
            // A single unreadable row fails the whole listing; it is not skipped.
            if (!run) return Err{run.error()};
            out.push_back(std::move(*run));
        }
        // The loop also ends when a fetch fails, so this keeps a partial list from being returned
        // as a complete one.
        if (rows->fetch_error()) return Err{*rows->fetch_error()};
        return out;
    });
}

// An unknown run gives an empty list and no error, just like a run without turns, so a caller that
// must tell them apart looks up the run first, as get_bench_run does.
corvane::Result<std::vector<BenchTurnRecord>> BenchStore::list_turns(const std::string& run_id) {
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<std::vector<BenchTurnRecord>> {
        auto rows = c.query(kListTurns, {run_id});
        if (!rows) return Err{rows.error()};
        std::vector<BenchTurnRecord> out;
        while (rows->next()) {
            auto turn = map_turn(*rows);
            if (!turn) return Err{turn.error()};
            out.push_back(std::move(*turn));
        }
        if (rows->fetch_error()) return Err{*rows->fetch_error()};
        return out;
    });
}

// Expires finished runs that started before the cutoff, with bench_turns named as the dependent
// table through run_id. Runs marked running do not match, whatever their age. TRY_CAST gives NULL
// for an unreadable time, and a comparison with NULL is not true, which is why such rows stay.
corvane::Result<corvane::duckdb::PurgeRound> BenchStore::purge_runs_round(std::chrono::system_clock::time_point cutoff,
                                                                     std::size_t limit) {
    // The times are RFC 3339 texts; one DuckDB cannot read is kept.
    static const corvane::duckdb::PurgeTable kExpired{
        "bench_runs", "id", "status <> 'running' AND TRY_CAST(started_at AS TIMESTAMPTZ) < CAST(? AS TIMESTAMPTZ)", {{"bench_turns", "run_id"}}};
    // The "+00" marks the cutoff as UTC; without an offset, DuckDB would read the text in the
    // session's time zone.
    return corvane::duckdb::purge_round(*conn_, kExpired, {corvane::util::format_sql_seconds(cutoff) + "+00"}, limit);
}

}  // namespace brenlow::bench
