#include "brenlow/email/handled_store.hpp"

#include "brenlow/email/log_target.hpp"
#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/platform/clock.hpp"

namespace brenlow::email {

using corvane::Err;
using corvane::duckdb::Connection;

namespace {

constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS email_handled (
    channel TEXT NOT NULL,
    message_id TEXT NOT NULL,
    handled_at BIGINT NOT NULL,
    PRIMARY KEY (channel, message_id)
);
CREATE INDEX IF NOT EXISTS idx_email_handled_at ON email_handled(handled_at);
)sql";

constexpr std::string_view kInsert =
    "INSERT INTO email_handled (channel, message_id, handled_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (channel, message_id) DO UPDATE SET handled_at = excluded.handled_at";

// Seconds since the epoch, now.
std::int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(corvane::platform::utc_now().time_since_epoch()).count();
}

std::int64_t oldest_kept() {
    return now_secs() - std::chrono::duration_cast<std::chrono::seconds>(kHandledDays).count();
}

}  // namespace

corvane::Result<std::shared_ptr<HandledStore>> HandledStore::open(std::string_view path) {
    auto conn = corvane::duckdb::open_store_with_schema(path, kSchema, "email store", kLogTarget);
    if (!conn) return Err{conn.error()};
    return std::make_shared<HandledStore>(std::move(*conn));
}

corvane::Result<bool> HandledStore::contains(const std::string& channel, const std::string& message_id) {
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<bool> {
        auto rows = c.query_cached(
            "SELECT 1 FROM email_handled WHERE channel = ?1 AND message_id = ?2 AND handled_at >= ?3",
            {channel, message_id, oldest_kept()});
        if (!rows) return Err{rows.error()};
        const bool found = rows->next();
        if (rows->fetch_error()) return Err{*rows->fetch_error()};
        return found;
    });
}

corvane::Result<void> HandledStore::insert(const std::string& channel, const std::string& message_id) {
    if (auto within = corvane::duckdb::require_key_within("a Message-ID", message_id); !within) return within;
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<void> {
        auto done = c.execute_cached(kInsert, {channel, message_id, now_secs()});
        if (!done) return Err{done.error()};
        return {};
    });
}

corvane::Result<std::uint64_t> HandledStore::purge() {
    return corvane::duckdb::locked(*conn_, [&](Connection& c) {
        return c.execute_cached("DELETE FROM email_handled WHERE handled_at < ?1", {oldest_kept()});
    });
}

}  // namespace brenlow::email
