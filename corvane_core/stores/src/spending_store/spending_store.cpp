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

// The columns of an account's row, in both tables.
const std::string kColumns =
    "  scope TEXT NOT NULL,\n"
    "  group_name TEXT NOT NULL,\n"
    "  account TEXT NOT NULL,\n"
    "  spent_total BIGINT NOT NULL,\n"
    "  prompt_tokens BIGINT NOT NULL,\n"
    "  completion_tokens BIGINT NOT NULL,\n"
    "  cached_tokens BIGINT NOT NULL,\n"
    "  bucket_tokens DOUBLE NOT NULL,\n"
    "  updated_ms BIGINT NOT NULL,\n"
    "  since_ms BIGINT NOT NULL";

// The groups and their users' accounts, read whole at start; the sessions,
// read one at a time by their key when a session id comes again.
const std::string kSchema = "CREATE TABLE IF NOT EXISTS budget_accounts (\n" + kColumns +
                            ",\n  PRIMARY KEY (scope, group_name, account));\n"
                            "CREATE TABLE IF NOT EXISTS session_spending (\n  id TEXT PRIMARY KEY,\n" +
                            kColumns + ")";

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

// A few rows are written one statement each, through the statement cache:
// an account's row that is there already is updated in place (an insert
// that meets its key would build the table's transaction storage first, far
// the most of a small round's cost), and inserted only when the update
// finds no row. The totals only grow here too. Every parameter is one whose
// type DuckDB settles from its column (the bucket's level comes divided
// already): a statement with one it cannot settle is bound and planned
// again at every run (as DuckDB does anyway with a statement whose filter
// on a table holds a parameter, the update's key).
constexpr std::string_view kUpdateInPlace =
    "  spent_total = greatest(spent_total, ?),\n"
    "  prompt_tokens = greatest(prompt_tokens, ?),\n"
    "  completion_tokens = greatest(completion_tokens, ?),\n"
    "  cached_tokens = greatest(cached_tokens, ?),\n"
    "  bucket_tokens = ?,\n"
    "  updated_ms = ?\n";
const std::string kUpdateAccount = "UPDATE budget_accounts SET\n" + std::string(kUpdateInPlace) +
                                   "WHERE scope = ? AND group_name = ? AND account = ?";
const std::string kUpdateSession = "UPDATE session_spending SET\n" + std::string(kUpdateInPlace) + "WHERE id = ?";
const std::string kInsertAccount = "INSERT INTO budget_accounts VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const std::string kInsertSession = "INSERT INTO session_spending VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Rounds of at most this many rows a table write them one statement each.
constexpr std::size_t kRowsPerStatement = 16;

const std::string kSelect =
    "SELECT scope, group_name, account, spent_total, prompt_tokens, completion_tokens, cached_tokens, "
    "bucket_tokens, updated_ms, since_ms FROM ";
const std::string kAccountColumns = kSelect + "budget_accounts";
const std::string kSessionRow = kSelect + "session_spending WHERE id = ?1";
constexpr std::string_view kSessionIds = "SELECT account FROM session_spending WHERE scope = 'session'";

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

}  // namespace

Result<std::shared_ptr<SpendingStore>> SpendingStore::open(std::string_view path) {
    auto conn = duckdb::open_store_with_schema(path, kSchema, kStoreName, kLogTarget);
    if (!conn) return Err{conn.error()};
    if (auto set = duckdb::locked(**conn, settings); !set) return Err{set.error()};
    (*conn)->on_reopen(&settings);
    auto store = std::make_shared<SpendingStore>(std::move(*conn));
    auto loaded =
        duckdb::locked(*store->conn_, [&](duckdb::Connection& c) { return read_rows(c, kAccountColumns, {}); });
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
            auto found = read_rows(c, kSessionRow, {session_key(scope, session_id)});
            if (!found) return Err{found.error()};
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

// The bucket as the table holds it: its level in thousandths, divided as
// the upsert's statement divides it.
double bucket_stored(const SpentState& s) { return static_cast<double>(bucket_level(s)) / 1000.0; }

// Updates each row in place, or inserts it when its account has none yet.
Result<void> write_each(duckdb::Connection& c, const std::vector<const SpendingRow*>& rows, bool sessions) {
    for (const SpendingRow* row : rows) {
        const SpentState& s = row->state;
        const std::int64_t counts[] = {counter_in(s.spent_total), counter_in(s.prompt_tokens),
                                       counter_in(s.completion_tokens), counter_in(s.cached_tokens)};
        duckdb::Params update(std::begin(counts), std::end(counts));
        update.emplace_back(bucket_stored(s));
        update.emplace_back(s.at_ms);
        std::string key = sessions ? session_key(row->scope, row->account) : std::string();
        if (sessions) {
            update.emplace_back(key);
        } else {
            update.emplace_back(scope_name(row->scope));
            update.emplace_back(duckdb::bounded_key(row->group));
            update.emplace_back(duckdb::bounded_key(row->account));
        }
        auto updated = c.execute_cached(sessions ? kUpdateSession : kUpdateAccount, update);
        if (!updated) return Err{updated.error()};
        if (*updated > 0) continue;
        duckdb::Params insert;
        if (sessions) insert.emplace_back(std::move(key));
        insert.emplace_back(scope_name(row->scope));
        insert.emplace_back(duckdb::bounded_key(row->group));
        insert.emplace_back(duckdb::bounded_key(row->account));
        insert.insert(insert.end(), std::begin(counts), std::end(counts));
        insert.emplace_back(bucket_stored(s));
        insert.emplace_back(s.at_ms);
        insert.emplace_back(row->since_ms);
        auto inserted = c.execute_cached(sessions ? kInsertSession : kInsertAccount, insert);
        if (!inserted) return Err{inserted.error()};
    }
    return {};
}

// Writes the rows of one table (the sessions' or the accounts'): a few one
// statement each, more through an appender and the table's upsert over it.
Result<void> upsert(duckdb::Connection& c, const std::vector<const SpendingRow*>& rows, bool sessions) {
    if (rows.empty()) return {};
    if (rows.size() <= kRowsPerStatement) return write_each(c, rows, sessions);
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
        latest[std::string(scope_name(round[i].scope)) + '\n' + round[i].group + '\n' + round[i].account] = i;
    std::vector<const SpendingRow*> accounts, sessions;
    for (const auto& [key, i] : latest) (of_session(round[i].scope) ? sessions : accounts).push_back(&round[i]);
    auto done = duckdb::locked(*conn_, [&](duckdb::Connection& c) {
        return duckdb::in_transaction(c, [&]() -> Result<void> {
            if (auto r = upsert(c, accounts, false); !r) return r;
            return upsert(c, sessions, true);
        });
    });
    // The writer keeps a round the file did not take and says so.
    if (!done) return duckdb::RoundOutcome{0, done.error()};
    return duckdb::RoundOutcome::all(round.size());
}

}  // namespace corvane
