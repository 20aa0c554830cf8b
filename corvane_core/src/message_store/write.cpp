// Appending messages with their tokens, and deleting them.
#include <algorithm>
#include <vector>

#include "corvane/duckdb/transaction.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/util/text_tokens.hpp"
#include "corvane/util/time_format.hpp"
#include "corvane/duckdb/shared_connection.hpp"

namespace corvane {

using duckdb::locked;

namespace {

// Each row binds three values, so a full statement carries 192. Full statements share the same SQL
// text, which lets the cached statement be reused.
constexpr std::size_t kTokensPerInsert = 64;

}  // namespace

// Builds the text that gets tokenised, not the text that is stored. Plain messages are indexed as
// they are; other kinds also become findable by their kind, and tool calls by the names of the
// tools. Empty content with kind "tool_call" and one call named "grep" gives "grep tool_call".
std::string MessageStore::index_text(const std::string& kind, const std::string& content,
                                     const std::optional<std::string>& meta) {
    if (kind == "message") return content;
    std::string text = content;
    auto add = [&](const std::string& word) {
        if (!text.empty()) text.push_back(' ');
        text += word;
    };
    if (kind == "tool_call" && meta) {
        // Parsing without exceptions turns malformed meta into a discarded value, which is not an
        // object, so the names are skipped and the append goes on.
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

// One waiting append. It refers to the arguments of append_kind and lives on that call's stack,
// which is sound because the call does not return before done is set. The done flag is read and
// written under append_mu_.
struct MessageStore::PendingAppend {
    const std::string& scope;
    const std::string& role;
    const std::string& kind;
    const std::string& content;
    const std::optional<std::string>& meta;
    TokenSet tokens;
    Result<std::int64_t> result = Err{std::string("not written")};
    bool done = false;
};

// Needs a surrounding transaction: an error can come after the message row and some token rows
// were already inserted.
Result<std::int64_t> MessageStore::insert_one(duckdb::Connection& conn, const PendingAppend& a) {
    auto res = conn.query_cached(
        "INSERT INTO messages (scope, role, kind, content, meta, created_at) "
        "VALUES (?, ?, ?, ?, ?, now()) RETURNING id",
        {a.scope, a.role, a.kind, a.content, a.meta});
    if (!res.ok()) return Err{res.error()};
    if (!res->next()) return Err{res->fetch_error().value_or("the insert returned no id")};
    auto id = res->i64(0);
    if (!id.ok()) return Err{id.error()};
    // One index row per distinct token, a few dozen rows per statement.
    std::vector<const std::string*> pending;
    // Pointers into the token set avoid copying the strings; the set stays unchanged while they
    // are used.
    for (const auto& token : a.tokens) pending.push_back(&token);
    // With 150 tokens this runs three statements of 64, 64 and 22 rows. An empty set runs none.
    for (std::size_t start = 0; start < pending.size(); start += kTokensPerInsert) {
        const std::size_t n = std::min(kTokensPerInsert, pending.size() - start);
        std::string sql = "INSERT INTO message_tokens (scope, token, message_id) VALUES (?, ?, ?)";
        duckdb::Params params{a.scope, *pending[start], id.value()};
        // Starts at 1 because the base statement already holds the first row.
        for (std::size_t i = 1; i < n; ++i) {
            sql += ", (?, ?, ?)";
            params.emplace_back(a.scope);
            params.emplace_back(*pending[start + i]);
            params.emplace_back(id.value());
        }
        auto t = conn.execute_cached(sql, params);
        if (!t.ok()) return Err{t.error()};
    }
    return id.value();
}

void MessageStore::write_appends(const std::vector<PendingAppend*>& batch) {
    // All in one transaction; when that fails, each on its own, so one bad
    // message does not take the others with it.
    auto together = locked(*db_, [&](duckdb::Connection& conn) {
        return duckdb::in_transaction(conn, [&]() -> Result<void> {
            for (auto* a : batch) {
                a->result = insert_one(conn, *a);
                // Returning an error from the body gives up the whole batch, including entries
                // that already hold an id.
                if (!a->result.ok()) return Err{a->result.error()};
            }
            return {};
        });
    });
    if (together.ok() || batch.size() == 1) return;
    // Each retry overwrites the result of the first attempt, whose ids came from the failed
    // transaction. The connection is locked anew for each entry.
    for (auto* a : batch) {
        a->result = locked(*db_, [&](duckdb::Connection& conn) {
            return duckdb::in_transaction(conn, [&]() { return insert_one(conn, *a); });
        });
    }
}

// Concurrent callers share transactions. While A writes, B and C queue up and wait; when A
// finishes, whichever wakes first takes the whole queue and writes both, and the other finds its
// entry done.
Result<std::int64_t> MessageStore::append_kind(const std::string& scope, const std::string& role,
                                               const std::string& kind, const std::string& content,
                                               const std::optional<std::string>& meta) {
    // Tokenising happens before the mutex is taken, so long content does not hold up other
    // callers.
    PendingAppend me{scope, role, kind, content, meta, text_tokens(index_text(kind, content, meta))};
    std::unique_lock lock(append_mu_);
    append_queue_.push_back(&me);
    while (!me.done) {
        if (appending_) {
            append_cv_.wait(lock);
            continue;
        }
        // This caller writes everything that waits, its own append included.
        appending_ = true;
        std::vector<PendingAppend*> batch;
        // Leaves an empty queue for callers that arrive during the write; theirs go into the next
        // batch.
        batch.swap(append_queue_);
        // Released during the database work so that others can queue. Meanwhile appending_ keeps a
        // second writer from starting.
        lock.unlock();
        try {
            write_appends(batch);
        } catch (const std::exception& e) {
            // The exception has to end here: otherwise appending_ would stay set and every waiter
            // would sleep forever.
            for (auto* a : batch) a->result = Err{std::string("message store: ") + e.what()};
        }
        lock.lock();
        // Once the lock is released after this, the owners may return and destroy their entries,
        // so the batch must not be touched again.
        for (auto* a : batch) a->done = true;
        appending_ = false;
        // All are woken because they wait for different entries, and one of those still queued has
        // to become the next writer.
        append_cv_.notify_all();
    }
    return std::move(me.result);
}

// Removes index rows and messages in one transaction; the count returned is that of messages only.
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
            // The index rows are found through the messages table, so they must go before the
            // messages do.
            auto tokens = conn.execute_cached(
                "DELETE FROM message_tokens WHERE message_id IN "
                "(SELECT id FROM messages WHERE scope = ? AND content = ?)",
                {scope, content});
            if (!tokens.ok()) return Err{tokens.error()};
            return conn.execute_cached("DELETE FROM messages WHERE scope = ? AND content = ?", {scope, content});
        });
    });
}

// Deletes messages in scopes that start with the prefix, with their index rows. One day gives
// 86400 + 5 = 86405 seconds; a day count that overflows is clamped to the limit on its own side.
Result<std::uint64_t> MessageStore::purge_older_than(const std::string& prefix, std::int64_t days) {
    std::int64_t secs;
    if (__builtin_mul_overflow(days, std::int64_t{86400}, &secs) || __builtin_add_overflow(secs, 5, &secs))
        secs = days > 0 ? INT64_MAX : INT64_MIN;
    // Computed once so that both deletes select the same messages; a second clock reading could
    // leave index rows without a message or the reverse.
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
