#include "corvane/spending_store/spending_store.hpp"

#include <unordered_map>

#include <algorithm>
#include <climits>

#include "corvane/duckdb/appender.hpp"
#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/duckdb/memory.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/log/log.hpp"

namespace corvane {

namespace {

constexpr std::string_view kLogTarget = "corvane_core::spending_store";
constexpr std::string_view kStoreName = "spending store";

// The columns that name an account and hold its totals, and those of its
// times, in every table; between them the bucket's level.
const std::string kAccountTotals =
    "  scope TEXT NOT NULL,\n"
    "  group_name TEXT NOT NULL,\n"
    "  account TEXT NOT NULL,\n"
    "  spent_total BIGINT NOT NULL,\n"
    "  prompt_tokens BIGINT NOT NULL,\n"
    "  completion_tokens BIGINT NOT NULL,\n"
    "  cached_tokens BIGINT NOT NULL,\n";
const std::string kAccountTimes =
    "  updated_ms BIGINT NOT NULL,\n"
    "  since_ms BIGINT NOT NULL";
// The columns of an account's row, in both tables.
const std::string kColumns = kAccountTotals + "  bucket_tokens DOUBLE NOT NULL,\n" + kAccountTimes;

// The groups and their users' accounts, read whole at start; the sessions,
// read one at a time by their key when a session id comes again. The log
// holds the states of a few rounds in the order they came (`seq`), appended
// without a key to look up; its rows are newer than the two tables' and go
// into them together now and then (a fold). `id` is a session row's key,
// empty for a group's or a user's row; the bucket's level is in
// thousandths of a token.
const std::string kSchema = "CREATE TABLE IF NOT EXISTS budget_accounts (\n" + kColumns +
                            ",\n  PRIMARY KEY (scope, group_name, account));\n"
                            "CREATE TABLE IF NOT EXISTS session_spending (\n  id TEXT PRIMARY KEY,\n" +
                            kColumns +
                            ");\n"
                            "CREATE TABLE IF NOT EXISTS spending_log (\n"
                            "  seq BIGINT NOT NULL,\n"
                            "  id TEXT NOT NULL,\n" +
                            kAccountTotals + "  bucket_milli BIGINT NOT NULL,\n" + kAccountTimes + ")";

// One thread: the one writer runs small statements, which worker threads
// only slow down; and the stores' memory limit.
constexpr std::string_view kThreads = "SET threads = 1";

// Totals only grow: a row queued behind a later one never takes them back.
// The round's rows come as the appender's table, the bucket's level in
// thousandths of a token.
constexpr std::string_view kUpdate =
    "  spent_total = greatest(spent_total, excluded.spent_total),\n"
    "  prompt_tokens = greatest(prompt_tokens, excluded.prompt_tokens),\n"
    "  completion_tokens = greatest(completion_tokens, excluded.completion_tokens),\n"
    "  cached_tokens = greatest(cached_tokens, excluded.cached_tokens),\n"
    "  bucket_tokens = excluded.bucket_tokens,\n"
    "  updated_ms = excluded.updated_ms";

const std::string kUpsertAccounts =
    "INSERT INTO budget_accounts SELECT col2, col3, col4, col5, col6, col7, col8, col9 / 1000.0, col10, col11 "
    "FROM appended_data\nON CONFLICT (scope, group_name, account) DO UPDATE SET\n" + std::string(kUpdate);
const std::string kUpsertSessions =
    "INSERT INTO session_spending SELECT col1, col2, col3, col4, col5, col6, col7, col8, col9 / 1000.0, col10, col11 "
    "FROM appended_data\nON CONFLICT (id) DO UPDATE SET\n" + std::string(kUpdate);

// A round of a few rows is added to the log: an update of a row by its key
// costs DuckDB a new plan at every run (a statement whose filter on a table
// holds a parameter is bound again), and an insert that meets its key
// builds the table's transaction storage first; an insert into a table
// without a key costs a fraction of either. The log goes into the tables
// once it holds kFoldRows rows, before a large round, and at open: the
// latest state of each account (its highest `seq`), its totals the largest
// it was given.
constexpr std::string_view kFoldedState =
    "max(spent_total), max(prompt_tokens), max(completion_tokens), max(cached_tokens), "
    "arg_max(bucket_milli, seq) / 1000.0, arg_max(updated_ms, seq), min(since_ms)";
const std::string kFoldAccounts =
    "INSERT INTO budget_accounts SELECT scope, group_name, account, " + std::string(kFoldedState) +
    " FROM spending_log WHERE id = '' GROUP BY scope, group_name, account\n"
    "ON CONFLICT (scope, group_name, account) DO UPDATE SET\n" + std::string(kUpdate);
const std::string kFoldSessions =
    "INSERT INTO session_spending SELECT id, arg_max(scope, seq), arg_max(group_name, seq), arg_max(account, seq), " +
    std::string(kFoldedState) + " FROM spending_log WHERE id <> '' GROUP BY id\nON CONFLICT (id) DO UPDATE SET\n" +
    std::string(kUpdate);
constexpr std::string_view kEmptyLog = "DELETE FROM spending_log";
constexpr std::string_view kLogRow = "INSERT INTO spending_log VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kLogExtent = "SELECT count(*), COALESCE(max(seq), 0) FROM spending_log";
// Rounds of more rows than this are written into the tables at once.
constexpr std::size_t kLoggedRound = 16;
constexpr std::size_t kFoldRows = 1024;

const std::string kSelect =
    "SELECT scope, group_name, account, spent_total, prompt_tokens, completion_tokens, cached_tokens, "
    "bucket_tokens, updated_ms, since_ms FROM ";
const std::string kAccountColumns = kSelect + "budget_accounts";
const std::string kSessionRow = kSelect + "session_spending WHERE id = ?1";
constexpr std::string_view kSessionIds =
    "SELECT account FROM session_spending WHERE scope = 'session' "
    "UNION SELECT account FROM spending_log WHERE scope = 'session'";
// The log's latest state of each account, in the columns of kSelect.
const std::string kLogSelect =
    "SELECT scope, group_name, account, " + std::string(kFoldedState) + " FROM spending_log ";
const std::string kLogAccounts = kLogSelect + "WHERE id = '' GROUP BY scope, group_name, account";
const std::string kLogSessionRow =
    "SELECT arg_max(scope, seq), arg_max(group_name, seq), arg_max(account, seq), " + std::string(kFoldedState) +
    " FROM spending_log WHERE id = ?1 GROUP BY id";

constexpr std::size_t kMaxRound = 4096;

std::string_view scope_name(SpendingScope scope) {
    switch (scope) {
        case SpendingScope::Group: return "group";
        case SpendingScope::User: return "user";
        case SpendingScope::Session: return "session";
        case SpendingScope::SessionGroup: return "session_group";
    }
    return "group";
}

std::optional<SpendingScope> scope_of(std::string_view name) {
    for (auto scope : {SpendingScope::Group, SpendingScope::User, SpendingScope::Session, SpendingScope::SessionGroup})
        if (scope_name(scope) == name) return scope;
    return std::nullopt;
}

bool of_session(SpendingScope scope) { return scope == SpendingScope::Session || scope == SpendingScope::SessionGroup; }

// A session row's key: its scope and the session's id.
std::string session_key(SpendingScope scope, const std::string& session_id) {
    return duckdb::bounded_key(std::string(scope_name(scope)) + ":" + session_id);
}

Result<void> settings(duckdb::Connection& conn) {
    const std::string limit = "SET memory_limit = " + duckdb::string_literal(duckdb::kStoreMemoryLimit);
    for (std::string_view batch : {kThreads, std::string_view(limit)})
        if (auto r = conn.execute_batch(batch); !r.ok()) return r;
    return {};
}

std::int64_t counter_in(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
}

std::uint64_t counter(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// One row of kAccountColumns or kSessionRow; nothing for a row of a scope this version does not know.
Result<std::optional<SpendingRow>> read_row(const duckdb::QueryResult& rows) {
    auto scope = rows.text(0);
    auto group = rows.text(1);
    auto account = rows.text(2);
    if (!scope) return Err{scope.error()};
    if (!group) return Err{group.error()};
    if (!account) return Err{account.error()};
    std::int64_t numbers[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        auto v = rows.i64(3 + i);
        if (!v) return Err{v.error()};
        numbers[i] = *v;
    }
    auto level = rows.f64(7);
    auto at = rows.i64(8);
    auto since = rows.i64(9);
    if (!level) return Err{level.error()};
    if (!at) return Err{at.error()};
    if (!since) return Err{since.error()};
    const auto known = scope_of(*scope);
    if (!known) return std::optional<SpendingRow>{};
    SpendingRow row;
    row.scope = *known;
    row.group = std::move(*group);
    row.account = std::move(*account);
    row.state = SpentState{counter(numbers[0]), counter(numbers[1]), counter(numbers[2]), counter(numbers[3]),
                           *level, *at};
    row.since_ms = *since;
    return std::optional<SpendingRow>{std::move(row)};
}

Result<std::vector<SpendingRow>> read_rows(duckdb::Connection& c, std::string_view sql, const duckdb::Params& params) {
    auto rows = c.query_cached(sql, params);
    if (!rows) return Err{rows.error()};
    std::vector<SpendingRow> out;
    while (rows->next()) {
        auto row = read_row(*rows);
        if (!row) return Err{row.error()};
        if (*row) out.push_back(std::move(**row));
    }
    if (rows->fetch_error()) return Err{*rows->fetch_error()};
    return out;
}

Result<void> fold_log(duckdb::Connection& c);

// What tells one account from another: its scope, group and account.
std::string account_key(const SpendingRow& r) {
    return std::string(scope_name(r.scope)) + '\n' + r.group + '\n' + r.account;
}

// Takes the log's rows into the tables' `rows`: a logged state is the newer
// one of its account, its totals the larger.
void merge_newer(std::vector<SpendingRow>& rows, std::vector<SpendingRow> logged) {
    if (logged.empty()) return;
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < rows.size(); ++i) at.emplace(account_key(rows[i]), i);
    for (auto& newer : logged) {
        auto same = at.find(account_key(newer));
        if (same == at.end()) {
            at.emplace(account_key(newer), rows.size());
            rows.push_back(std::move(newer));
            continue;
        }
        SpentState& s = rows[same->second].state;
        const SpentState& n = newer.state;
        s.spent_total = std::max(s.spent_total, n.spent_total);
        s.prompt_tokens = std::max(s.prompt_tokens, n.prompt_tokens);
        s.completion_tokens = std::max(s.completion_tokens, n.completion_tokens);
        s.cached_tokens = std::max(s.cached_tokens, n.cached_tokens);
        s.bucket_tokens = n.bucket_tokens;
        s.at_ms = n.at_ms;
    }
}

}  // namespace

Result<std::shared_ptr<SpendingStore>> SpendingStore::open(std::string_view path) {
    auto conn = duckdb::open_store_with_schema(path, kSchema, kStoreName, kLogTarget);
    if (!conn) return Err{conn.error()};
    if (auto set = duckdb::locked(**conn, settings); !set) return Err{set.error()};
    (*conn)->on_reopen(&settings);
    auto store = std::make_shared<SpendingStore>(std::move(*conn));
    if (auto log = store->open_log(); !log) return Err{"cannot read the spending log: " + log.error()};
    auto loaded = duckdb::locked(*store->conn_, [&](duckdb::Connection& c) -> Result<std::vector<SpendingRow>> {
        auto rows = read_rows(c, kAccountColumns, {});
        if (!rows) return rows;
        auto logged = read_rows(c, kLogAccounts, {});
        if (!logged) return logged;
        merge_newer(*rows, std::move(*logged));
        return rows;
    });
    if (!loaded) return Err{"cannot read the stored spending: " + loaded.error()};
    auto ids = duckdb::locked(*store->conn_, [&](duckdb::Connection& c) -> Result<std::vector<std::uint64_t>> {
        auto rows = c.query(kSessionIds);
        if (!rows) return Err{rows.error()};
        std::vector<std::uint64_t> out;
        while (rows->next()) {
            auto id = rows->text(0);
            if (!id) return Err{id.error()};
            out.push_back(util::KeyHashes::hash(*id));
        }
        if (rows->fetch_error()) return Err{*rows->fetch_error()};
        return out;
    });
    if (!ids) return Err{"cannot read the stored sessions: " + ids.error()};
    store->seen_sessions_.add_all(std::move(*ids));
    for (auto& row : *loaded) {
        auto& entry = store->groups_[row.group];
        if (row.scope == SpendingScope::Group)
            entry.group = std::move(row);
        else
            entry.users.push_back(std::move(row));
    }
    log::info(kLogTarget, "stored spending read",
              {{"groups", static_cast<std::uint64_t>(store->groups_.size())},
               {"sessions", static_cast<std::uint64_t>(store->seen_sessions_.size())}});
    return store;
}

Result<void> SpendingStore::open_log() {
    auto extent = duckdb::locked(*conn_, [&](duckdb::Connection& c) -> Result<std::pair<std::int64_t, std::int64_t>> {
        auto rows = c.query(kLogExtent);
        if (!rows) return Err{rows.error()};
        if (!rows->next()) return Err{rows->fetch_error().value_or("no row")};
        auto count = rows->i64(0);
        auto last = rows->i64(1);
        if (!count) return Err{count.error()};
        if (!last) return Err{last.error()};
        return std::pair{*count, *last};
    });
    if (!extent) return Err{extent.error()};
    log_rows_ = static_cast<std::size_t>(std::max<std::int64_t>(extent->first, 0));
    log_seq_ = std::max<std::int64_t>(extent->second, 0) + 1;
    if (log_rows_ == 0) return {};
    // What the last run left in the log goes into the tables; when it cannot
    // now, the reads take it from the log and the next fold moves it.
    auto folded = duckdb::locked(*conn_, [&](duckdb::Connection& c) {
        return duckdb::in_transaction(c, [&] { return fold_log(c); });
    });
    if (folded)
        log_rows_ = 0;
    else
        log::warn(kLogTarget, "cannot fold the spending log into its tables now", {{"error", folded.error()}});
    return {};
}

SpendingStore::SpendingStore(duckdb::SharedConnectionPtr conn) : conn_(std::move(conn)) {
    duckdb::Rounds<SpendingRow> rounds;
    rounds.write = [this](std::vector<SpendingRow>& round) { return write_round(round); };
    rounds.store = std::string(kStoreName);
    writer_ = std::make_unique<duckdb::BatchWriter<SpendingRow>>(std::move(rounds), kMaxRound * 16, kMaxRound, kWindow);
    writer_->name_threads("spending");
}

// The writer's end writes what is queued.
SpendingStore::~SpendingStore() { writer_.reset(); }

SpendingStore::GroupSpending SpendingStore::group(const std::string& name) const {
    auto it = groups_.find(duckdb::bounded_key(name));
    return it == groups_.end() ? GroupSpending{} : it->second;
}

bool SpendingStore::may_hold_session(const std::string& session_id) const {
    return seen_sessions_.may_hold(duckdb::bounded_key(session_id));
}

Result<SpendingStore::SessionSpending> SpendingStore::session(const std::string& session_id, bool with_group) {
    if (!may_hold_session(session_id)) return SessionSpending{};
    auto rows = duckdb::locked(*conn_, [&](duckdb::Connection& c) -> Result<std::vector<SpendingRow>> {
        std::vector<SpendingRow> out;
        for (auto scope : {SpendingScope::Session, SpendingScope::SessionGroup}) {
            if (scope == SpendingScope::SessionGroup && !with_group) break;
            const std::string key = session_key(scope, session_id);
            auto found = read_rows(c, kSessionRow, {key});
            if (!found) return Err{found.error()};
            auto logged = read_rows(c, kLogSessionRow, {key});
            if (!logged) return Err{logged.error()};
            merge_newer(*found, std::move(*logged));
            for (auto& row : *found) out.push_back(std::move(row));
        }
        return out;
    });
    if (!rows) return Err{rows.error()};
    SessionSpending out;
    for (auto& row : *rows) {
        if (row.scope == SpendingScope::Session)
            out.own = std::move(row);
        else if (row.scope == SpendingScope::SessionGroup)
            out.group = std::move(row);
    }
    return out;
}

void SpendingStore::record(SpendingRow row) {
    if (of_session(row.scope)) {
        seen_sessions_.add(duckdb::bounded_key(row.account));
    }
    pushed_.fetch_add(1, std::memory_order_relaxed);
    (void)writer_->push(std::move(row));
}

bool SpendingStore::flush() { return writer_->flush(); }

duckdb::WriterStats SpendingStore::writer_stats() const {
    duckdb::WriterStats stats = writer_->stats();
    // A round being written counts as queued until it is committed.
    const std::uint64_t pushed = pushed_.load(std::memory_order_relaxed);
    stats.queued = pushed > stats.written ? pushed - stats.written : 0;
    return stats;
}

namespace {

// The bucket's level as stored: thousandths of a token.
std::int64_t bucket_level(const SpentState& s) {
    return static_cast<std::int64_t>(std::max(s.bucket_tokens, 0.0) * 1000.0);
}

// Appends the rows to the log, numbered from `seq` on: one cached insert
// each (an appender plans its insert again at every flush, which costs a
// round of a few rows more than the inserts).
Result<void> append_to_log(duckdb::Connection& c, const std::vector<const SpendingRow*>& rows, std::int64_t seq) {
    for (const SpendingRow* row : rows) {
        const SpentState& s = row->state;
        duckdb::Params values;
        values.reserve(12);
        values.emplace_back(seq++);
        values.emplace_back(of_session(row->scope) ? session_key(row->scope, row->account) : std::string());
        values.emplace_back(scope_name(row->scope));
        values.emplace_back(duckdb::bounded_key(row->group));
        values.emplace_back(duckdb::bounded_key(row->account));
        for (std::uint64_t n : {s.spent_total, s.prompt_tokens, s.completion_tokens, s.cached_tokens})
            values.emplace_back(counter_in(n));
        values.emplace_back(bucket_level(s));
        values.emplace_back(s.at_ms);
        values.emplace_back(row->since_ms);
        auto done = c.execute_cached(kLogRow, values);
        if (!done) return Err{done.error()};
    }
    return {};
}

// Moves what the log holds into the tables and empties it (in the caller's
// transaction).
Result<void> fold_log(duckdb::Connection& c) {
    for (std::string_view sql : {std::string_view(kFoldAccounts), std::string_view(kFoldSessions), kEmptyLog}) {
        auto done = c.execute(sql);
        if (!done) return Err{done.error()};
    }
    return {};
}

// Writes the rows of one table (the sessions' or the accounts') through an
// appender and the table's upsert over it.
Result<void> upsert(duckdb::Connection& c, const std::vector<const SpendingRow*>& rows, bool sessions) {
    if (rows.empty()) return {};
    const std::string& sql = sessions ? kUpsertSessions : kUpsertAccounts;
    using Column = duckdb::Appender::Column;
    auto appender = duckdb::Appender::for_query(
        c, sql,
        {Column::Varchar, Column::Varchar, Column::Varchar, Column::Varchar, Column::BigInt, Column::BigInt,
         Column::BigInt, Column::BigInt, Column::BigInt, Column::BigInt, Column::BigInt});
    if (!appender) return Err{appender.error()};
    for (const SpendingRow* row : rows) {
        const SpentState& s = row->state;
        const std::string id = of_session(row->scope) ? session_key(row->scope, row->account) : std::string();
        appender->add(id)
            .add(scope_name(row->scope))
            .add(duckdb::bounded_key(row->group))
            .add(duckdb::bounded_key(row->account))
            .add(counter_in(s.spent_total))
            .add(counter_in(s.prompt_tokens))
            .add(counter_in(s.completion_tokens))
            .add(counter_in(s.cached_tokens))
            .add(bucket_level(s))
            .add(s.at_ms)
            .add(row->since_ms);
        if (auto r = appender->end_row(); !r) return r;
    }
    return appender->flush();
}

}  // namespace

duckdb::RoundOutcome SpendingStore::write_round(std::vector<SpendingRow>& round) {
    // One row per account: the latest state queued for it.
    std::unordered_map<std::string, std::size_t> latest;
    for (std::size_t i = 0; i < round.size(); ++i)
        latest[account_key(round[i])] = i;
    std::vector<const SpendingRow*> accounts, sessions, all;
    for (const auto& [key, i] : latest) {
        (of_session(round[i].scope) ? sessions : accounts).push_back(&round[i]);
        all.push_back(&round[i]);
    }
    // The log's rows are older than the round's: they go into the tables
    // first when the round goes there.
    const bool few = all.size() <= kLoggedRound;
    const bool fold = few ? log_rows_ + all.size() >= kFoldRows : log_rows_ > 0;
    auto done = duckdb::locked(*conn_, [&](duckdb::Connection& c) {
        return duckdb::in_transaction(c, [&]() -> Result<void> {
            if (few) {
                if (auto r = append_to_log(c, all, log_seq_); !r) return r;
                return fold ? fold_log(c) : Result<void>{};
            }
            if (fold)
                if (auto r = fold_log(c); !r) return r;
            if (auto r = upsert(c, accounts, false); !r) return r;
            return upsert(c, sessions, true);
        });
    });
    // The writer keeps a round the file did not take and says so.
    if (!done) return duckdb::RoundOutcome{0, done.error()};
    if (few) log_seq_ += static_cast<std::int64_t>(all.size());
    log_rows_ = fold ? 0 : log_rows_ + all.size();
    return duckdb::RoundOutcome::all(round.size());
}

}  // namespace corvane
