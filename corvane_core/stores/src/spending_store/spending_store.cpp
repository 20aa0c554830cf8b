#include "corvane/spending_store/spending_store.hpp"

#include <unordered_map>

#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/duckdb/transaction.hpp"
#include "corvane/log/log.hpp"

namespace corvane {

namespace {

constexpr std::string_view kLogTarget = "corvane_core::spending_store";
constexpr std::string_view kStoreName = "spending store";

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS budget_spending (\n"
    "  scope TEXT NOT NULL,\n"
    "  group_name TEXT NOT NULL,\n"
    "  account TEXT NOT NULL,\n"
    "  spent_total BIGINT NOT NULL,\n"
    "  prompt_tokens BIGINT NOT NULL,\n"
    "  completion_tokens BIGINT NOT NULL,\n"
    "  cached_tokens BIGINT NOT NULL,\n"
    "  bucket_tokens DOUBLE NOT NULL,\n"
    "  updated_ms BIGINT NOT NULL,\n"
    "  since_ms BIGINT NOT NULL,\n"
    "  PRIMARY KEY (scope, group_name, account))";

// Totals only grow: a row queued behind a later one never takes them back.
constexpr std::string_view kUpsert =
    "INSERT INTO budget_spending VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)\n"
    "ON CONFLICT (scope, group_name, account) DO UPDATE SET\n"
    "  spent_total = greatest(spent_total, excluded.spent_total),\n"
    "  prompt_tokens = greatest(prompt_tokens, excluded.prompt_tokens),\n"
    "  completion_tokens = greatest(completion_tokens, excluded.completion_tokens),\n"
    "  cached_tokens = greatest(cached_tokens, excluded.cached_tokens),\n"
    "  bucket_tokens = excluded.bucket_tokens,\n"
    "  updated_ms = excluded.updated_ms";

constexpr std::string_view kColumns =
    "SELECT scope, group_name, account, spent_total, prompt_tokens, completion_tokens, cached_tokens, "
    "bucket_tokens, updated_ms, since_ms FROM budget_spending";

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

std::uint64_t counter(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// One row of kColumns; nothing for a row this version does not know.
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
    auto store = std::make_shared<SpendingStore>(std::move(*conn));
    auto loaded = duckdb::locked(*store->conn_, [&](duckdb::Connection& c) {
        return read_rows(c, std::string(kColumns) + " WHERE scope IN ('group', 'user')", {});
    });
    if (!loaded) return Err{"cannot read the stored spending: " + loaded.error()};
    for (auto& row : *loaded) {
        auto& entry = store->groups_[row.group];
        if (row.scope == SpendingScope::Group)
            entry.group = std::move(row);
        else
            entry.users.push_back(std::move(row));
    }
    log::info(kLogTarget, "stored spending read", {{"groups", static_cast<std::uint64_t>(store->groups_.size())}});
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

Result<SpendingStore::SessionSpending> SpendingStore::session(const std::string& session_id) {
    const std::string key = duckdb::bounded_key(session_id);
    auto rows = duckdb::locked(*conn_, [&](duckdb::Connection& c) {
        return read_rows(c, std::string(kColumns) + " WHERE scope IN ('session', 'session_group') AND account = ?1",
                         {key});
    });
    if (!rows) return Err{rows.error()};
    SessionSpending out;
    for (auto& row : *rows) {
        if (row.scope == SpendingScope::Session)
            out.own = std::move(row);
        else
            out.group = std::move(row);
    }
    return out;
}

void SpendingStore::record(SpendingRow row) {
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

duckdb::RoundOutcome SpendingStore::write_round(std::vector<SpendingRow>& round) {
    // One row per account: the latest state queued for it.
    std::unordered_map<std::string, std::size_t> latest;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < round.size(); ++i) {
        std::string key = std::string(scope_name(round[i].scope)) + '\n' + round[i].group + '\n' + round[i].account;
        auto [it, fresh] = latest.emplace(std::move(key), i);
        if (fresh)
            order.push_back(i);
        else
            it->second = i;
    }
    auto done = duckdb::locked(*conn_, [&](duckdb::Connection& c) {
        return duckdb::in_transaction(c, [&]() -> Result<void> {
            for (std::size_t first : order) {
                const std::string key = std::string(scope_name(round[first].scope)) + '\n' + round[first].group +
                                        '\n' + round[first].account;
                const SpendingRow& row = round[latest.at(key)];
                const SpentState& s = row.state;
                duckdb::Params params{std::string(scope_name(row.scope)),
                                      duckdb::bounded_key(row.group),
                                      duckdb::bounded_key(row.account),
                                      static_cast<std::int64_t>(s.spent_total),
                                      static_cast<std::int64_t>(s.prompt_tokens),
                                      static_cast<std::int64_t>(s.completion_tokens),
                                      static_cast<std::int64_t>(s.cached_tokens),
                                      s.bucket_tokens,
                                      s.at_ms,
                                      row.since_ms};
                if (auto r = c.execute_cached(kUpsert, params); !r) return Err{r.error()};
            }
            return Result<void>{};
        });
    });
    // The writer keeps a round the file did not take and says so.
    if (!done) return duckdb::RoundOutcome{0, done.error()};
    return duckdb::RoundOutcome::all(round.size());
}

}  // namespace corvane
