// The memory database: opening, schema, facts, summaries and episodes.
#include <filesystem>

#include "corvane/duckdb/collect.hpp"
#include "corvane/duckdb/recovering_open.hpp"
#include "corvane/hooks/memory.hpp"
#include "corvane/hooks/memory_text.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"

namespace corvane::hooks {

using duckdb::Connection;
using duckdb::Params;

namespace {

// Runs in this order on each open, so every statement has to tolerate a database that is already
// set up. The ALTER adds stale to a memories table without it, as a nullable column, and the
// UPDATE then fills the gaps with 0. Queries elsewhere still read it through COALESCE.
constexpr std::string_view kSchema[] = {
    "CREATE SEQUENCE IF NOT EXISTS memories_seq; "
    "CREATE TABLE IF NOT EXISTS memories ( id BIGINT PRIMARY KEY DEFAULT nextval('memories_seq'), scope_key TEXT NOT "
    "NULL, content TEXT NOT NULL, importance REAL NOT NULL DEFAULT 0.5, stale INTEGER NOT NULL DEFAULT 0, created_at "
    "TIMESTAMP NOT NULL, last_accessed_at TIMESTAMP NOT NULL, access_count BIGINT NOT NULL DEFAULT 0 ); "
    "CREATE INDEX IF NOT EXISTS idx_memories_scope ON memories(scope_key, id);",
    "ALTER TABLE memories ADD COLUMN IF NOT EXISTS stale INTEGER",
    "UPDATE memories SET stale = 0 WHERE stale IS NULL",
    "CREATE SEQUENCE IF NOT EXISTS episodes_seq; "
    "CREATE TABLE IF NOT EXISTS episodes ( id BIGINT PRIMARY KEY DEFAULT nextval('episodes_seq'), scope_key TEXT NOT "
    "NULL, session_id TEXT NOT NULL, summary TEXT NOT NULL, created_at TIMESTAMP NOT NULL, updated_at TIMESTAMP NOT "
    "NULL ); "
    "CREATE INDEX IF NOT EXISTS idx_episodes_scope ON episodes(scope_key, updated_at); "
    "CREATE TABLE IF NOT EXISTS user_summaries ( scope_key TEXT PRIMARY KEY, summary TEXT NOT NULL, updated_at "
    "TIMESTAMP NOT NULL );",
};

// Deletes the rows of `scope` in `table` whose ids are not in `keep`; the
// whole scope when `keep` is empty.
void delete_all_but(Connection& conn, std::string_view table, const std::string& scope,
                    const std::vector<std::int64_t>& keep) {
    // The table name is joined into the text because a placeholder can't stand for an identifier;
    // callers pass fixed names. Values are bound instead, with scope first and the ids after it,
    // in the order of the question marks. Keeping 7 and 9 ends the text with "AND id NOT IN (?,
    // ?)".
    std::string sql = "DELETE FROM " + std::string(table) + " WHERE scope_key = ?";
    Params params{scope};
    if (!keep.empty()) {
        sql += " AND id NOT IN (";
        for (std::size_t i = 0; i < keep.size(); ++i) {
            sql += i ? ", ?" : "?";
            params.emplace_back(keep[i]);
        }
        sql += ")";
    }
    (void)conn.execute(sql, params);
}

// Only the first row is considered: if it is blank the result is nullopt, even when later rows
// hold text. The text is returned untrimmed, so callers trim it where that matters.
std::optional<std::string> first_non_blank(Connection& conn, std::string_view sql, const Params& params) {
    auto rows = conn.query(sql, params);
    if (!rows.ok()) return std::nullopt;
    auto texts = duckdb::collect_text_rows(*rows);
    if (texts.empty() || util::is_blank(texts.front())) return std::nullopt;
    return texts.front();
}

// `lowered` must be the lowercase form of `trimmed`; the caller computes it once rather than for
// each stored fact. The threshold is inclusive.
bool same_fact(const std::string& lowered, std::string_view trimmed, const std::string& stored, double threshold) {
    return util::unicode_lower(stored) == lowered || memory::jaccard_similarity(trimmed, stored) >= threshold;
}

}  // namespace

// Gives a hook only when the file is open and the schema is in place; a failure in either step is
// returned as an error.
Result<std::shared_ptr<MemoryHook>, std::string> MemoryHook::open(config::MemoryConfig config,
                                                                  const std::string& name) {
    // A bare file name has an empty parent path, and then there is no directory to create.
    const std::filesystem::path parent = std::filesystem::path(config.db_path).parent_path();
    if (!parent.empty()) platform::create_dir_all(parent);
    auto shared = duckdb::open_store_file(config.db_path, "memory hook", kMemoryLogTarget);
    if (!shared.ok()) return Err{shared.error()};
    {
        // The inner block ends the lock before the connection pointer is moved into the hook
        // below.
        auto conn = (*shared)->lock();
        for (std::string_view batch : kSchema)
            if (auto r = conn->execute_batch(batch); !r.ok()) return Err{r.error()};
        // In DuckDB this writes the log into the database file. The schema already stands at this
        // point, so a failure is a warning and the hook still opens.
        if (auto r = conn->execute_batch("CHECKPOINT"); !r.ok())
            log::warn(kMemoryLogTarget, "memory hook checkpoint after DDL failed", {{"name", name}, {"error", r.error()}});
    }
    log::debug(kMemoryLogTarget, "memory hook opened", {{"name", name}, {"path", config.db_path}});
    // config is moved only here, after its path has been used for opening and for the log line
    // above.
    return std::shared_ptr<MemoryHook>(new MemoryHook(std::move(config), std::move(*shared)));
}

// Stores a fact or refreshes the one that already says the same. Returns false for blank text and
// for database errors, and true after either an insert or an update.
bool MemoryHook::upsert_fact(const std::string& scope, std::string_view content, double importance) {
    const std::string_view trimmed = util::trim_unicode(content);
    if (trimmed.empty()) return false;
    const std::string lowered = util::unicode_lower(trimmed);
    return db_.with(false, [&](duckdb::SharedConnectionPtr& db) {
        auto conn = db->lock();
        // Stale facts are read too, so a retired fact that is learned again is revived instead of
        // stored twice.
        auto rows = conn->query("SELECT id, content FROM memories WHERE scope_key = ?", {scope});
        if (!rows.ok()) return false;
        auto facts = duckdb::collect_id_content_rows(*rows);
        std::optional<std::int64_t> match;
        // Exact matches, ignoring case, are searched through all facts before similarity is tried.
        // With a single pass, a merely similar row that comes earlier could be refreshed in place
        // of the identical one.
        for (const auto& f : facts)
            if (util::unicode_lower(f.content) == lowered) {
                match = f.id;
                break;
            }
        if (!match)
            for (const auto& f : facts)
                if (memory::jaccard_similarity(trimmed, f.content) >= config_.dedup_threshold) {
                    match = f.id;
                    break;
                }
        // The stored wording stays, and importance can only rise: 0.6 met by 0.4 remains 0.6.
        // Resetting created_at makes the fact count as newly learned in age_text and in the sort
        // by time.
        if (match)
            return conn
                ->execute("UPDATE memories SET importance = GREATEST(importance, ?), stale = 0, created_at = now(), "
                          "last_accessed_at = now() WHERE id = ?",
                          {importance, *match})
                .ok();
        auto inserted = conn->execute(
            "INSERT INTO memories (scope_key, content, importance, stale, created_at, last_accessed_at, access_count) "
            "VALUES (?, ?, ?, 0, now(), now(), 0)",
            {scope, std::string(trimmed), importance});
        if (!inserted.ok()) return false;
        // Needed only after an insert, since an update adds no row. The connection is passed along
        // because its lock is already held here.
        prune_facts(*conn, scope);
        return true;
    });
}

// Keeps the best `max` facts of the scope. Importance ranks first and last access only breaks
// ties, so a new fact of low importance can be the one that goes. Stale facts take part in the
// ranking like the others.
void MemoryHook::prune_facts(Connection& conn, const std::string& scope) {
    const std::uint64_t max = config_.max_memories_per_scope;
    auto rows = conn.query(
        "SELECT id FROM memories WHERE scope_key = ? ORDER BY importance DESC, last_accessed_at DESC, id DESC LIMIT ?",
        {scope, static_cast<std::int64_t>(max)});
    // Without a reliable list of ids to keep, nothing is deleted; an empty list would make
    // delete_all_but clear the whole scope.
    if (!rows.ok()) return;
    auto keep = duckdb::collect_id_rows(*rows);
    // Fewer ids than the limit means that the scope isn't full. With a limit of 3 and 4 rows, 3
    // ids come back and the fourth row is deleted; with exactly 3 rows the delete finds nothing.
    if (keep.size() < max) return;
    delete_all_but(conn, "memories", scope, keep);
}

// Marks facts as stale instead of deleting them, which hides them from recall and top_facts but
// leaves them in the snapshot. Unlike upsert_fact, which settles on one row, this takes each fact
// that matches exactly or by similarity.
std::uint64_t MemoryHook::retire_facts(const std::string& scope, std::string_view text) {
    const std::string_view trimmed = util::trim_unicode(text);
    if (trimmed.empty()) return 0;
    const std::string lowered = util::unicode_lower(trimmed);
    return db_.with(std::uint64_t{0}, [&](duckdb::SharedConnectionPtr& db) -> std::uint64_t {
        auto conn = db->lock();
        auto rows =
            conn->query("SELECT id, content FROM memories WHERE scope_key = ? AND COALESCE(stale, 0) = 0", {scope});
        if (!rows.ok()) return 0;
        std::uint64_t retired = 0;
        for (const auto& f : duckdb::collect_id_content_rows(*rows)) {
            if (!same_fact(lowered, trimmed, f.content, config_.dedup_threshold)) continue;
            // Counts only updates that succeeded; a failed one doesn't stop the rest.
            if (conn->execute("UPDATE memories SET stale = 1 WHERE scope_key = ? AND id = ?", {scope, f.id}).ok())
                ++retired;
        }
        return retired;
    });
}

// Facts that aren't stale, highest importance first, with the higher id in front on ties. A failed
// query looks the same as a scope without facts.
std::vector<std::string> MemoryHook::top_facts(const std::string& scope, std::uint64_t limit) {
    return db_.with(std::vector<std::string>{}, [&](duckdb::SharedConnectionPtr& db) {
        auto conn = db->lock();
        auto rows = conn->query(
            "SELECT content FROM memories WHERE scope_key = ? AND COALESCE(stale, 0) = 0 ORDER BY importance DESC, id "
            "DESC LIMIT ?",
            {scope, static_cast<std::int64_t>(limit)});
        if (!rows.ok()) return std::vector<std::string>{};
        return duckdb::collect_text_rows(*rows);
    });
}

std::optional<std::string> MemoryHook::user_summary(const std::string& scope) {
    return db_.with(std::optional<std::string>{}, [&](duckdb::SharedConnectionPtr& db) {
        auto conn = db->lock();
        return first_non_blank(*conn, "SELECT summary FROM user_summaries WHERE scope_key = ?", {scope});
    });
}

// Bound to one session, unlike the episode fallback in recall_candidates, which takes the latest
// of any session in the scope.
std::optional<std::string> MemoryHook::episode_summary(const std::string& scope, const std::string& session) {
    return db_.with(std::optional<std::string>{}, [&](duckdb::SharedConnectionPtr& db) {
        auto conn = db->lock();
        return first_non_blank(
            *conn, "SELECT summary FROM episodes WHERE scope_key = ? AND session_id = ? ORDER BY updated_at DESC LIMIT 1",
            {scope, session});
    });
}

// A blank summary is refused, so it can't overwrite a stored one. The lock is held from the count
// to the write, which keeps the choice between update and insert valid among users of this
// connection.
bool MemoryHook::upsert_user_summary(const std::string& scope, std::string_view summary) {
    const std::string trimmed(util::trim_unicode(summary));
    if (trimmed.empty()) return false;
    return db_.with(false, [&](duckdb::SharedConnectionPtr& db) {
        auto conn = db->lock();
        auto count = conn->query_count("SELECT COUNT(*) FROM user_summaries WHERE scope_key = ?", {scope});
        if (count.ok() && *count > 0)
            return conn->execute("UPDATE user_summaries SET summary = ?, updated_at = now() WHERE scope_key = ?",
                                 {trimmed, scope})
                .ok();
        return conn
            ->execute("INSERT INTO user_summaries (scope_key, summary, updated_at) VALUES (?, ?, now())", {scope, trimmed})
            .ok();
    });
}

// Keeps one episode per session up to date and then trims the scope to its newest episodes. The
// result tells only whether the summary was written.
bool MemoryHook::upsert_episode(const std::string& scope, const std::string& session, std::string_view summary) {
    const std::string trimmed(util::trim_unicode(summary));
    if (trimmed.empty()) return false;
    return db_.with(false, [&](duckdb::SharedConnectionPtr& db) {
        auto conn = db->lock();
        auto count =
            conn->query_count("SELECT COUNT(*) FROM episodes WHERE scope_key = ? AND session_id = ?", {scope, session});
        // An update leaves created_at alone and moves updated_at, the column by which recall and
        // the trimming below judge how recent an episode is.
        auto written =
            count.ok() && *count > 0
                ? conn->execute(
                      "UPDATE episodes SET summary = ?, updated_at = now() WHERE scope_key = ? AND session_id = ?",
                      {trimmed, scope, session})
                : conn->execute("INSERT INTO episodes (scope_key, session_id, summary, created_at, updated_at) VALUES "
                                "(?, ?, ?, now(), now())",
                                {scope, session, trimmed});
        if (!written.ok()) return false;
        // Newest first, so the episode just written ranks at the front. With a limit of 20 and 21
        // episodes, the one untouched for longest is deleted.
        const std::uint64_t max = config_.store.max_episodes_per_scope;
        auto rows = conn->query("SELECT id FROM episodes WHERE scope_key = ? ORDER BY updated_at DESC, id DESC LIMIT ?",
                                {scope, static_cast<std::int64_t>(max)});
        // A failure here skips the trimming but not the success result, as the summary itself is
        // already stored.
        if (rows.ok()) {
            auto keep = duckdb::collect_id_rows(*rows);
            if (keep.size() >= max) delete_all_but(*conn, "episodes", scope, keep);
        }
        return true;
    });
}

}  // namespace corvane::hooks
