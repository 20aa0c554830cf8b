// What a hook stored, read straight from its DuckDB file with fixed SQL.
#include <fmt/format.h>

#include "common/console.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/database.hpp"
#include "corvane/util/json_parse.hpp"
#include "grapnelle/harness.hpp"

namespace corvane::devcli::grapnelle {
namespace {

// One row of the memories query in dump_memory_db. read_fact fills it by position, so the field
// order, the column order of that SELECT and the indexes in read_fact must change together.
struct Fact {
    std::int64_t id;
    std::string scope_key;
    std::string content;
    double importance;
};

struct Episode {
    std::string session_id;
    std::string scope_key;
    std::string summary;
};

struct StoredMessage {
    std::string scope;
    std::string role;
    std::string content;
    std::string meta;
    std::string created_at;
};

// A connection of the engine's default settings, or the not-opened line written.
std::optional<duckdb::Connection> open_for_reading(const std::string& db_path) {
    // Opening has two stages, the database and then a connection on it. A failure in either writes
    // the same kind of line, so a caller that gets nothing back only has to return.
    auto db = duckdb::open_database(db_path);
    if (!db) {
        out(fmt::format("DB '{}' not opened: {}\n", db_path, db.error()));
        return std::nullopt;
    }
    auto conn = duckdb::Connection::open(std::move(*db));
    if (!conn) {
        out(fmt::format("DB '{}' not opened: {}\n", db_path, conn.error()));
        return std::nullopt;
    }
    // conn wraps its value in another type than the one returned, so the connection inside is
    // moved out explicitly.
    return std::move(*conn);
}

// The rows a statement gives, each read by `read` (a row it cannot read is left out).
template <class Row, class Read>
std::vector<Row> rows_of(duckdb::Statement& statement, const duckdb::Params& params, Read read) {
    std::vector<Row> rows;
    auto result = statement.execute(params);
    // A statement that fails to run gives the same empty list as one that matches no rows, and the
    // caller's heading then shows a count of 0.
    if (!result) return rows;
    while (result->next()) {
        if (auto row = read(*result)) rows.push_back(std::move(*row));
    }
    return rows;
}

std::optional<Fact> read_fact(duckdb::QueryResult& r) {
    auto id = r.i64(0);
    auto scope = r.text(1);
    auto content = r.text(2);
    auto importance = r.f64(3);
    // One unreadable column rejects the whole row, and rows_of drops it without a message. The
    // count printed later is that of the rows read, not of the rows stored.
    if (!id || !scope || !content || !importance) return std::nullopt;
    return Fact{*id, std::move(*scope), std::move(*content), *importance};
}

std::optional<Episode> read_episode(duckdb::QueryResult& r) {
    auto session = r.text(0);
    auto scope = r.text(1);
    auto summary = r.text(2);
    if (!session || !scope || !summary) return std::nullopt;
    return Episode{std::move(*session), std::move(*scope), std::move(*summary)};
}

// The five columns are read as text, which is why the query casts created_at to VARCHAR.
std::optional<StoredMessage> read_message(duckdb::QueryResult& r) {
    auto scope = r.text(0);
    auto role = r.text(1);
    auto content = r.text(2);
    auto meta = r.text(3);
    auto created = r.text(4);
    if (!scope || !role || !content || !meta || !created) return std::nullopt;
    return StoredMessage{std::move(*scope), std::move(*role), std::move(*content), std::move(*meta),
                         std::move(*created)};
}

// Writes one line per fact, with the importance to two decimals: id 7, scope "shop" and importance
// 0.5 start the line as "#7 [shop] (0.50)".
std::string fact_lines(const std::vector<Fact>& facts) {
    std::string text;
    for (const auto& f : facts)
        text += fmt::format("#{} [{}] ({:.2f}) {}\n", f.id, f.scope_key, f.importance, shorten(f.content, 100));
    return text;
}

// The `answer` member of the JSON object in `meta`, else the whole text.
std::string answer_of(const std::string& meta) {
    auto parsed = read_json(meta);
    if (parsed && parsed->is_object()) {
        auto it = parsed->find("answer");
        // Only a text counts as an answer: {"answer": "Yes"} gives Yes, while {"answer": 3} falls
        // through and comes back as the whole JSON text.
        if (it != parsed->end() && it->is_string()) return it->get<std::string>();
    }
    return meta;
}

}  // namespace

void dump_memory_db(const std::string& db_path) {
    auto conn = open_for_reading(db_path);
    if (!conn) return;
    auto facts_query = conn->prepare("SELECT id, scope_key, content, importance FROM memories ORDER BY id DESC LIMIT 10");
    // A statement that cannot be prepared is reported as a missing table, and the dump ends there.
    if (!facts_query) {
        out(fmt::format("DB '{}': no memories table (hook never opened?)\n", db_path));
        return;
    }
    auto facts = rows_of<Fact>(*facts_query, {}, read_fact);
    auto episodes_query =
        conn->prepare("SELECT session_id, scope_key, summary FROM episodes ORDER BY updated_at DESC LIMIT 10");
    // Without an episodes query the facts already read are still printed, under a heading with 0
    // episodes.
    if (!episodes_query) {
        out(fmt::format("\n─── DB '{}' ({} facts, 0 episodes) ───\n", db_path, facts.size()) + fact_lines(facts));
        return;
    }
    auto episodes = rows_of<Episode>(*episodes_query, {}, read_episode);
    std::string text =
        fmt::format("\n─── DB '{}' ({} fact(s), {} episode(s)) ───\n", db_path, facts.size(), episodes.size());
    text += fact_lines(facts);
    for (const auto& e : episodes) text += fmt::format("[{}/{}] {}\n", e.scope_key, e.session_id, shorten(e.summary, 100));
    out(text);
}

void dump_messages_db(const std::string& db_path, const std::string& agent) {
    // The messages of an agent are kept under a prefixed scope: agent "shop" is looked up as
    // "faq:shop". The scope is bound to the placeholder in both statements, not pasted into the
    // SQL.
    const std::string scope = "faq:" + agent;
    auto conn = open_for_reading(db_path);
    if (!conn) return;
    auto query = conn->prepare(
        "SELECT scope, role, content, meta, CAST(created_at AS VARCHAR) FROM messages WHERE scope = ? ORDER BY id "
        "DESC LIMIT 5");
    if (!query) {
        out(fmt::format("DB '{}': no messages table (hook never opened?)\n", db_path));
        return;
    }
    const duckdb::Params params{scope};
    auto messages = rows_of<StoredMessage>(*query, params, read_message);
    // Counts the whole scope, while the list above stops at the five newest rows: with 12 stored
    // messages the heading says 12 and five are listed. The count stays 0 when its query fails.
    std::int64_t count = 0;
    if (auto counted = conn->query_count("SELECT COUNT(*) FROM messages WHERE scope = ?", params)) count = *counted;
    std::string text = fmt::format("\n─── DB '{}' (scope='{}': {} message(s)) ───\n", db_path, scope, count);
    for (const auto& m : messages) {
        text += fmt::format("[{}] {}\n  Q: {}\n  A: {}\n", m.created_at, m.role, shorten(m.content, 100),
                            shorten(answer_of(m.meta), 120));
    }
    out(text);
}

}  // namespace corvane::devcli::grapnelle
