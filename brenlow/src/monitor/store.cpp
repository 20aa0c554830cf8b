/*
 * Remembers, for each monitor name, the cursor of its last poll, in a database table that open
 * creates when it is absent. Reads and writes share one connection and reach it through locked.
 * Errors come back as results, and a name without a row is a normal answer, not an error.
 */
#include <filesystem>

#include "brenlow/monitor/monitor.hpp"
#include "corvane/duckdb/bounded_key.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/time_format.hpp"

namespace brenlow::monitor {

using corvane::Err;
using corvane::duckdb::Connection;

namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS monitor_cursors (name TEXT PRIMARY KEY, cursor TEXT NOT NULL, updated_at TEXT NOT NULL)";
// The name is the primary key, so a second write for it replaces the cursor and the time instead
// of adding a row.
constexpr std::string_view kSet =
    "INSERT INTO monitor_cursors (name, cursor, updated_at) VALUES (?1, ?2, ?3)\n"
    "ON CONFLICT(name) DO UPDATE SET cursor = excluded.cursor, updated_at = excluded.updated_at";

}  // namespace

corvane::Result<std::shared_ptr<MonitorStore>> MonitorStore::open(std::string_view path) {
    auto conn = corvane::duckdb::open_store_with_schema(path, kSchema, "monitor store", "brenlow::monitor");
    if (!conn) return Err{conn.error()};
    return std::make_shared<MonitorStore>(std::move(*conn));
}

corvane::Result<std::optional<std::string>> MonitorStore::get_cursor(const std::string& name) {
    using Cursor = std::optional<std::string>;
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<Cursor> {
        auto rows = c.query_cached("SELECT cursor FROM monitor_cursors WHERE name = ?1", {name});
        if (!rows) return Err{rows.error()};
        // No row can mean an empty result or a failed fetch. The error is looked at first, or a
        // failed read would pass for a monitor without a cursor, and read_feed would return its
        // whole feed again.
        if (!rows->next()) {
            if (rows->fetch_error()) return Err{*rows->fetch_error()};
            return Cursor{};
        }
        auto text = rows->text(0);
        if (!text) return Err{text.error()};
        return Cursor{std::move(*text)};
    });
}

corvane::Result<void> MonitorStore::set_cursor(const std::string& name, const std::string& cursor) {
    // The name becomes a key, so its bound is checked before the lock is taken or anything is
    // written.
    if (auto within = corvane::duckdb::require_key_within("a monitor's name", name); !within) return within;
    corvane::duckdb::Params params{name, cursor, corvane::util::format_rfc3339_offset(corvane::platform::utc_now())};
    return corvane::duckdb::locked(*conn_, [&](Connection& c) -> corvane::Result<void> {
        auto done = c.execute_cached(kSet, params);
        if (!done) return Err{done.error()};
        return {};
    });
}

}  // namespace brenlow::monitor
