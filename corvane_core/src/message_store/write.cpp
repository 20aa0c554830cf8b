// Appending messages with their tokens, and deleting them.
#include <algorithm>
#include <vector>

#include "corvane/duckdb/transaction.hpp"
#include "corvane/message_store.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/text_tokens.hpp"
#include "corvane/util/time_format.hpp"
#include "corvane/duckdb/shared_connection.hpp"

namespace corvane {

using duckdb::locked;

namespace {

constexpr std::size_t kTokensPerInsert = 64;

}  // namespace

std::string MessageStore::index_text(const std::string& kind, const std::string& content,
                                     const std::optional<std::string>& meta) {
    if (kind == "message") return content;
    std::string text = content;
    auto add = [&](const std::string& word) {
        if (!text.empty()) text.push_back(' ');
        text += word;
    };
    if (kind == "tool_call" && meta) {
        Json parsed = Json::parse(*meta, nullptr, false);
        if (parsed.is_object()) {
            auto calls = parsed.find("tool_calls");
            if (calls != parsed.end() && calls->is_array())
                for (const auto& call : *calls)
                    if (call.is_object())
                        if (auto name = call.find("name"); name != call.end() && name->is_string())
                            add(name->get<std::string>());
        }
    }
    add(kind);
    return text;
}

Result<std::int64_t> MessageStore::append(const std::string& scope, const std::string& role,
                                          const std::string& content, const std::optional<std::string>& meta) {
    return append_kind(scope, role, "message", content, meta);
}

Result<std::int64_t> MessageStore::append_kind(const std::string& scope, const std::string& role,
                                               const std::string& kind, const std::string& content,
                                               const std::optional<std::string>& meta) {
    const TokenSet tokens = text_tokens(index_text(kind, content, meta));
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<std::int64_t> {
            auto res = conn.query_cached(
                "INSERT INTO messages (scope, role, kind, content, meta, created_at) "
                "VALUES (?, ?, ?, ?, ?, now()) RETURNING id",
                {scope, role, kind, content, meta});
            if (!res.ok()) return Err{res.error()};
            if (!res->next()) return Err{res->fetch_error().value_or("the insert returned no id")};
            auto id = res->i64(0);
            if (!id.ok()) return Err{id.error()};
            // One index row per distinct token, a few dozen rows per statement.
            std::vector<const std::string*> pending;
            for (const auto& token : tokens) pending.push_back(&token);
            for (std::size_t start = 0; start < pending.size(); start += kTokensPerInsert) {
                const std::size_t n = std::min(kTokensPerInsert, pending.size() - start);
                std::string sql = "INSERT INTO message_tokens (scope, token, message_id) VALUES (?, ?, ?)";
                duckdb::Params params{scope, *pending[start], id.value()};
                for (std::size_t i = 1; i < n; ++i) {
                    sql += ", (?, ?, ?)";
                    params.emplace_back(scope);
                    params.emplace_back(*pending[start + i]);
                    params.emplace_back(id.value());
                }
                auto t = conn.execute_cached(sql, params);
                if (!t.ok()) return Err{t.error()};
            }
            return id.value();
        });
    });
}

Result<std::uint64_t> MessageStore::clear_scope(const std::string& scope) {
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<std::uint64_t> {
            auto tokens = conn.execute_cached("DELETE FROM message_tokens WHERE scope = ?", {scope});
            if (!tokens.ok()) return Err{tokens.error()};
            return conn.execute_cached("DELETE FROM messages WHERE scope = ?", {scope});
        });
    });
}

Result<std::uint64_t> MessageStore::delete_by_content(const std::string& scope, const std::string& content) {
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<std::uint64_t> {
            auto tokens = conn.execute_cached(
                "DELETE FROM message_tokens WHERE message_id IN "
                "(SELECT id FROM messages WHERE scope = ? AND content = ?)",
                {scope, content});
            if (!tokens.ok()) return Err{tokens.error()};
            return conn.execute_cached("DELETE FROM messages WHERE scope = ? AND content = ?", {scope, content});
        });
    });
}

Result<std::uint64_t> MessageStore::purge_older_than(const std::string& prefix, std::int64_t days) {
    std::int64_t secs;
    if (__builtin_mul_overflow(days, std::int64_t{86400}, &secs) || __builtin_add_overflow(secs, 5, &secs))
        secs = days > 0 ? INT64_MAX : INT64_MIN;
    const std::string cutoff = util::format_sql_seconds(util::minus_seconds_clamped(platform::utc_now(), secs));
    const std::string pattern = prefix + "%";
    return locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<std::uint64_t> {
            auto tokens = conn.execute_cached(
                "DELETE FROM message_tokens WHERE message_id IN (SELECT id FROM messages "
                "WHERE scope LIKE ? AND created_at < CAST(? AS TIMESTAMP))",
                {pattern, cutoff});
            if (!tokens.ok()) return Err{tokens.error()};
            return conn.execute_cached("DELETE FROM messages WHERE scope LIKE ? AND created_at < CAST(? AS TIMESTAMP)",
                                       {pattern, cutoff});
        });
    });
}

}  // namespace corvane
