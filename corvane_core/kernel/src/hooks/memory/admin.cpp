// Moving a scope, the scope snapshot and importance from votes.
#include "corvane/duckdb/transaction.hpp"
#include "corvane/hooks/memory.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/json.hpp"

namespace corvane::hooks {

using duckdb::Connection;

namespace {

// Order matters here: ?1 is the scope being left and ?2 the one that stays. Clashing rows of ?1
// are deleted before the rest are moved, so for a session known to both scopes the episode of ?2
// survives. The same holds for summaries, where scope_key is the primary key and moving a second
// row onto ?2 would violate it. Memories are moved without a clash check.
constexpr std::string_view kMergeStatements[] = {
    "DELETE FROM episodes WHERE scope_key = ?1 AND session_id IN ( SELECT session_id FROM episodes WHERE scope_key = "
    "?2 )",
    "UPDATE episodes SET scope_key = ?2 WHERE scope_key = ?1",
    "DELETE FROM user_summaries WHERE scope_key = ?1 AND EXISTS (SELECT 1 FROM user_summaries WHERE scope_key = ?2)",
    "UPDATE user_summaries SET scope_key = ?2 WHERE scope_key = ?1",
    "UPDATE memories SET scope_key = ?2 WHERE scope_key = ?1",
};

// Reads columns by position, so the SELECT in snapshot must keep this order. A column that can't
// be read turns the whole row into null, which rows_array then drops.
Json fact_json(duckdb::QueryResult& r) {
    auto id = r.i64(0);
    auto content = r.text(1);
    auto importance = r.f64(2);
    auto stale = r.i64(3);
    auto created = r.opt_text(4);
    if (!id.ok() || !content.ok() || !importance.ok() || !stale.ok() || !created.ok()) return nullptr;
    Json fact = Json::object();
    fact["content"] = *content;
    // The outer level is the read result and the inner one the nullable column, so an SQL NULL
    // becomes a JSON null rather than a failure.
    fact["created_at"] = *created ? Json(**created) : Json(nullptr);
    fact["id"] = *id;
    fact["importance"] = *importance;
    fact["stale"] = *stale != 0;
    return fact;
}

Json episode_json(duckdb::QueryResult& r) {
    auto session = r.text(0);
    auto summary = r.text(1);
    auto updated = r.opt_text(2);
    if (!session.ok() || !summary.ok() || !updated.ok()) return nullptr;
    Json episode = Json::object();
    episode["session_id"] = *session;
    episode["summary"] = *summary;
    episode["updated_at"] = *updated ? Json(**updated) : Json(nullptr);
    return episode;
}

// The reader is a template parameter so that facts and episodes share one loop. A failed query
// yields the same empty array as a scope without rows.
template <class F>
Json rows_array(Connection& conn, std::string_view sql, const std::string& scope, F read) {
    Json out = Json::array();
    auto rows = conn.query(sql, {scope});
    if (!rows.ok()) return out;
    while (rows->next()) {
        Json item = read(*rows);
        if (!item.is_null()) out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

Result<std::uint64_t, std::string> MemoryHook::merge_scope_rows(const std::string& from, const std::string& to) {
    using R = Result<std::uint64_t, std::string>;
    // More than a shortcut: with equal scopes the first DELETE would match every episode of the
    // scope and the second its summary, wiping what should stay.
    if (from == to) return std::uint64_t{0};
    return db_.with(R(Err{std::string("memory lock poisoned")}), [&](duckdb::SharedConnectionPtr& db) -> R {
        auto conn = db->lock();
        // The first failing statement ends the loop and hands its error to in_transaction, so the
        // later statements don't run.
        auto moved = duckdb::in_transaction(*conn, [&]() -> Result<std::uint64_t> {
            std::uint64_t total = 0;
            for (std::string_view sql : kMergeStatements) {
                auto changed = conn->execute(sql, {from, to});
                if (!changed.ok()) return Err{changed.error()};
                // Deleted duplicates count as well as moved rows: 2 dropped episodes, 3 moved ones
                // and 4 memories give 9.
                total += *changed;
            }
            return total;
        });
        if (!moved.ok()) return Err{moved.error()};
        return *moved;
    });
}

Json MemoryHook::snapshot(const std::string& scope) {
    // Fallback for db_.with. It carries "error" and "scope" but none of the other keys of a normal
    // snapshot.
    Json poisoned = Json::object();
    poisoned["error"] = "memory lock poisoned";
    poisoned["scope"] = scope;
    return db_.with(poisoned, [&](duckdb::SharedConnectionPtr& db) {
        auto conn = db->lock();
        Json facts = rows_array(*conn,
                                "SELECT id, content, importance, COALESCE(stale, 0), CAST(created_at AS VARCHAR) FROM "
                                "memories WHERE scope_key = ? ORDER BY importance DESC, id DESC",
                                scope, fact_json);
        // Stays null when the scope has no summary row or the read fails.
        Json summary = nullptr;
        if (auto rows = conn->query("SELECT summary FROM user_summaries WHERE scope_key = ?", {scope}); rows.ok())
            if (rows->next())
                if (auto text = rows->text(0); text.ok()) summary = *text;
        Json episodes = rows_array(*conn,
                                   "SELECT session_id, summary, CAST(updated_at AS VARCHAR) FROM episodes WHERE "
                                   "scope_key = ? ORDER BY updated_at DESC LIMIT 100",
                                   scope, episode_json);
        Json out = Json::object();
        out["episodes"] = std::move(episodes);
        out["facts"] = std::move(facts);
        out["scope"] = scope;
        out["summary"] = std::move(summary);
        return out;
    });
}

// Returns the number of facts changed. A vote other than the two known words returns 0 before the
// database is touched.
std::uint64_t MemoryHook::adjust_importance(const std::string& scope, const std::string& vote) {
    double step = 0.0;
    if (vote == "like")
        step = 0.15;
    else if (vote == "dislike")
        step = -0.15;
    else
        return 0;
    return db_.with(std::uint64_t{0}, [&](duckdb::SharedConnectionPtr& db) -> std::uint64_t {
        auto conn = db->lock();
        // The vote reaches facts by last_accessed_at, which recall stamps when it injects a fact
        // and upsert_fact when it stores one. The result is held within 0 and 1: 0.95 plus 0.15
        // ends at 1.0, and 0.10 minus 0.15 at 0.0.
        auto changed = conn->execute(
            "UPDATE memories SET importance = GREATEST(0.0, LEAST(1.0, importance + ?)) WHERE scope_key = ? AND "
            "COALESCE(stale, 0) = 0 AND last_accessed_at > now() - INTERVAL 15 MINUTE",
            {step, scope});
        return changed.ok() ? *changed : 0;
    });
}

// The scopes are taken by value so that they live in the coroutine frame while the lambda, which
// holds references to them, runs. A failure is logged and not passed to the caller.
boost::asio::awaitable<void> MemoryHook::merge_scope(std::string from, std::string to) {
    auto moved = co_await platform::run_blocking([&] { return merge_scope_rows(from, to); });
    if (!moved.ok())
        log::warn(kMemoryLogTarget, "memory: user merge failed", {{"from", from}, {"to", to}, {"error", moved.error()}});
}

boost::asio::awaitable<std::optional<Json>> MemoryHook::scope_snapshot(std::string scope) {
    Json snap = co_await platform::run_blocking([&] { return snapshot(scope); });
    // The optional is filled even when the snapshot is the error object, so callers have to look
    // for its "error" key.
    co_return std::optional<Json>(std::move(snap));
}

boost::asio::awaitable<std::uint64_t> MemoryHook::feedback(std::string scope, std::string vote) {
    co_return co_await platform::run_blocking([&] { return adjust_importance(scope, vote); });
}

}  // namespace corvane::hooks
