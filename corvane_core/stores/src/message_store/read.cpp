// Reading messages back: the newest of a scope, counts, and keyword search.
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core.hpp"
#include "corvane/duckdb/collect.hpp"
#include "corvane/duckdb/sql_text.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/util/text_tokens.hpp"
#include "corvane/duckdb/shared_connection.hpp"

namespace corvane {

using duckdb::locked;

namespace message_store {

// Every row of (id, scope, role, kind, content, meta, created_at text); rows
// that cannot be read are skipped.
std::vector<StoredMessage> collect_messages(duckdb::QueryResult& rows) {
    std::vector<StoredMessage> out;
    while (rows.next()) {
        auto id = rows.i64(0);
        auto scope = rows.text(1);
        auto role = rows.text(2);
        auto kind = rows.text(3);
        auto content = rows.text(4);
        auto meta = rows.opt_text(5);
        auto created = rows.text(6);
        if (!id.ok() || !scope.ok() || !role.ok() || !kind.ok() || !content.ok() || !meta.ok() || !created.ok())
            continue;
        // The score stays 0.0 here; search fills it in afterwards, and the other readers leave it
        // so.
        out.push_back({id.value(), std::move(scope.value()), std::move(role.value()), std::move(kind.value()),
                       std::move(content.value()), std::move(meta.value()), std::move(created.value()), 0.0});
    }
    return out;
}

}  // namespace message_store

// The parameters are bound in this order: the scope, the lower and upper time bound (the two that
// time_bounds_sql takes), then the limit. Ordering by id from the newest down makes LIMIT cut off
// the oldest messages.
std::string MessageStore::recent_sql() {
    return "SELECT id, scope, role, kind, content, meta, CAST(created_at AS VARCHAR) FROM messages WHERE scope = ? AND " +
           time_bounds_sql("created_at") + " ORDER BY id DESC LIMIT ?";
}

Result<std::vector<StoredMessage>> MessageStore::recent(const std::string& scope, std::size_t limit) {
    return recent_within(scope, limit, {});
}

// The newest `limit` messages of the scope within `span`, handed back oldest first. With ids 7, 9
// and 12 and a limit of 2, the query gives 12 and 9, and the caller gets 9 and 12.
Result<std::vector<StoredMessage>> MessageStore::recent_within(const std::string& scope, std::size_t limit,
                                                               const TimeBounds& span) {
    // A scope that is surely absent is answered without a flush or a lock. This holds because
    // every append notes its scope before it is queued.
    if (!core_->may_hold(scope)) return std::vector<StoredMessage>{};
    // Appends still queued must reach the table before the read. This comes before the lock is
    // taken, since the writer's round works through the same connection.
    flush();
    return locked(*db_, [&](duckdb::Connection& conn) -> Result<std::vector<StoredMessage>> {
        // The limit is bound as a signed 64-bit number, so a larger size_t is capped first; a
        // plain cast would turn it negative.
        auto res = conn.query_cached(
            recent_sql(),
            {message_store::scope_key(scope), lower_bound_text(span), upper_bound_text(span),
             static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()))});
        if (!res.ok()) return Err{res.error()};
        auto rows = message_store::collect_messages(*res);
        std::reverse(rows.begin(), rows.end());
        return rows;
    });
}

// Counts messages of every kind, the 'session_closed' ones that digests leaves out included.
Result<std::uint64_t> MessageStore::count(const std::string& scope) {
    if (!core_->may_hold(scope)) return std::uint64_t{0};
    flush();
    return locked(*db_, [&](duckdb::Connection& conn) -> Result<std::uint64_t> {
        auto res = conn.query_cached("SELECT COUNT(*) FROM messages WHERE scope = ?", {message_store::scope_key(scope)});
        if (!res.ok()) return Err{res.error()};
        // COUNT(*) gives a row even when nothing matches, so no row at all means that the fetch
        // failed.
        if (!res->next()) return Err{res->fetch_error().value_or("the count returned no row")};
        auto n = res->i64(0);
        if (!n.ok()) return Err{n.error()};
        return static_cast<std::uint64_t>(n.value());
    });
}

Result<std::vector<ScopeDigest>> MessageStore::digests(const std::vector<std::string>& scopes,
                                                      std::size_t preview_chars, const TimeBounds& span) {
    // The answer goes by position: out[i] belongs to scopes[i], and a scope without matching rows
    // keeps a default digest.
    std::vector<ScopeDigest> out(scopes.size());
    if (scopes.empty()) return out;
    // One character more than asked for is read, so a longer text can be told from one that just
    // fits: for 80, left(content, 81) gives 81 characters only when the text was cut or is exactly
    // that long. The cap keeps the sum within 32 bits.
    const auto preview = static_cast<std::int64_t>(
        std::min<std::size_t>(preview_chars, std::numeric_limits<std::int32_t>::max() - 1) + 1);
    flush();
    return locked(*db_, [&](duckdb::Connection& conn) -> Result<std::vector<ScopeDigest>> {
        for (std::size_t from = 0; from < scopes.size(); from += kDigestRound) {
            const std::size_t n = std::min(kDigestRound, scopes.size() - from);
            // Where each key's digest goes (a scope named twice gets it twice).
            std::unordered_multimap<std::string, std::size_t> places;
            // The first three parameters belong to left() and the time bounds, in the order of
            // their placeholders. The scope keys start at index 3, which is why the sizes below
            // subtract 3.
            duckdb::Params params{preview, lower_bound_text(span), upper_bound_text(span)};
            for (std::size_t i = from; i < from + n; ++i) {
                std::string key = message_store::scope_key(scopes[i]);
                if (places.find(key) == places.end()) params.emplace_back(key);
                places.emplace(std::move(key), i);
            }
            // A few statement shapes, the keys repeated to fill one, keep the
            // statement cache small.
            std::size_t shape = 8;
            while (shape < params.size() - 3) shape = std::min(shape * 4, kDigestRound);
            while (params.size() - 3 < shape) params.push_back(params[3]);
            // Repeated keys in the IN list do not change the groups. With ten different keys the
            // shape grows from 8 to 32 (if kDigestRound allows it), and the first key fills the
            // other 22 places. The preview is the user's plain message with the highest id.
            auto res = conn.query_cached(
                "SELECT scope, COUNT(*) FILTER (WHERE kind <> 'session_closed'), "
                "arg_max(left(content, ?), id) FILTER (WHERE role = 'user' AND kind = 'message') "
                "FROM messages WHERE " + time_bounds_sql("created_at") + " AND scope IN (" +
                    duckdb::placeholder_list(shape) + ") GROUP BY scope",
                params);
            if (!res.ok()) return Err{res.error()};
            while (res->next()) {
                auto scope = res->text(0);
                auto count = res->i64(1);
                auto last = res->opt_text(2);
                if (!scope.ok() || !count.ok() || !last.ok()) continue;
                auto [first, end] = places.equal_range(scope.value());
                for (auto it = first; it != end; ++it) {
                    out[it->second].messages = static_cast<std::uint64_t>(std::max<std::int64_t>(count.value(), 0));
                    out[it->second].last_user_message = last.value();
                }
            }
            // The loop ends the same way after the last row and after a failed fetch. Without this
            // check a partial answer would pass for a complete one.
            if (auto failed = res->fetch_error()) return Err{*failed};
        }
        return out;
    });
}

Result<std::vector<StoredMessage>> MessageStore::search(const std::string& scope, const std::string& query,
                                                        std::size_t limit) {
    const TokenSet wanted = text_tokens(query);
    // A query without words would also make an empty IN list below, which is not valid SQL.
    if (limit == 0 || wanted.empty() || !core_->may_hold(scope)) return std::vector<StoredMessage>{};
    // More candidates than asked for are read, because the ranking below can order them
    // differently from the hit count. A limit of 3 reads up to 50, a limit of 20 up to 100. A
    // limit whose fivefold would overflow is used as it is.
    const std::size_t candidates = limit > std::numeric_limits<std::int64_t>::max() / 5 ? limit : std::max<std::size_t>(5 * limit, 50);

    flush();
    return locked(*db_, [&](duckdb::Connection& conn) -> Result<std::vector<StoredMessage>> {
        // Candidates: the messages of the scope holding the most query tokens.
        duckdb::Params params{message_store::scope_key(scope)};
        // Tokens are bounded the same way as insert_round stores them; otherwise an overlong word
        // would never match its row.
        for (const auto& t : wanted) params.emplace_back(message_store::token_key(t));
        params.emplace_back(static_cast<std::int64_t>(std::min<std::size_t>(candidates, std::numeric_limits<std::int64_t>::max())));
        // A message has one row for each of its tokens, so the row count is the number of query
        // words it holds. Ties go to the newer message, which decides who stays within the limit.
        auto hits = conn.query_cached("SELECT message_id, COUNT(*) AS hits FROM message_tokens "
                                      "WHERE scope = ? AND token IN (" + duckdb::placeholder_list(wanted.size()) +
                                      ") GROUP BY message_id ORDER BY hits DESC, message_id DESC LIMIT ?",
                                      params);
        if (!hits.ok()) return Err{hits.error()};
        const std::vector<std::int64_t> ids = duckdb::collect_id_rows(*hits);
        if (ids.empty()) return std::vector<StoredMessage>{};

        duckdb::Params id_params;
        for (auto id : ids) id_params.emplace_back(id);
        auto loaded = conn.query_cached("SELECT id, scope, role, kind, content, meta, CAST(created_at AS VARCHAR) "
                                        "FROM messages WHERE id IN (" + duckdb::placeholder_list(ids.size()) + ")",
                                        id_params);
        if (!loaded.ok()) return Err{loaded.error()};
        auto messages = message_store::collect_messages(*loaded);

        // The answer's order: similarity of the whole word sets, then newer first.
        for (auto& m : messages) m.score = token_set_similarity(wanted, text_tokens(index_text(m.kind, m.content, m.meta)));
        // The query by ids promises no order, so it is set here. Scores of 0.5 for id 4, 0.5 for
        // id 9 and 0.8 for id 2 come out as 2, 9, 4.
        std::stable_sort(messages.begin(), messages.end(), [](const StoredMessage& a, const StoredMessage& b) {
            return a.score != b.score ? a.score > b.score : a.id > b.id;
        });
        if (messages.size() > limit) messages.resize(limit);
        return messages;
    });
}

}  // namespace corvane
