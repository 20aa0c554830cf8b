/*
 * Opens a store file and, if DuckDB fails while replaying its write-ahead log, renames that log
 * and opens the file a second time. The decision rests on the text of the first error and on the
 * log being present on disk. There is one retry, and the renamed log stays next to the store. The
 * public function at the end only forwards to the detail one.
 */
#include "wal_recovery.hpp"
#include "corvane/duckdb/recovering_open.hpp"
#include "corvane/duckdb/store_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/time_format.hpp"

namespace corvane::duckdb::detail {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// "<path>.wal.corrupt-20260102T030405Z", with a counter when that exists.
std::string aside_name(const std::string& wal) {
    // The first 19 characters end at the seconds, as in "2026-01-02T03:04:05", so any fraction and
    // the zone are cut off before the separators are erased.
    std::string stamp = util::format_rfc3339(platform::utc_now()).substr(0, 19);
    std::erase(stamp, '-');
    std::erase(stamp, ':');
    std::string base = wal + ".corrupt-" + stamp + "Z";
    std::string name = base;
    for (int n = 1; platform::path_exists(name); ++n) name = base + "-" + std::to_string(n);
    return name;
}

}  // namespace

bool is_wal_replay_failure(std::string_view error) {
    const std::string e = lower(error);
    // The error was lowered first, so these search texts must stay in lower case to match.
    return e.find("replaying wal") != std::string::npos || e.find("corrupt wal") != std::string::npos;
}

Result<SharedConnectionPtr> open_recovering_wal(const std::string& path, std::string_view store,
                                               std::string_view log_target) {
    protect_store_files(path);
    auto first = open_connection(path);
    if (first.ok()) return first;
    const std::string error = first.error();
    const std::string wal = path + ".wal";
    // Without a log on disk there is nothing to move, so even a replay error is then returned as
    // it is.
    if (!is_wal_replay_failure(error) || !platform::path_exists(wal)) return Err{error};

    const std::string aside = aside_name(wal);
    log::error(log_target, std::string(store) + " WAL is corrupt — moved it aside and reopening",
               {{"path", path}, {"error", error}, {"moved_to", aside}});
    platform::FsError fs_err;
    if (!platform::rename_path(wal, aside, &fs_err))
        return Err{error + "; also failed to move the WAL file aside: " + fs_err.message};
    auto second = open_connection(path);
    // Both messages are joined, because the second error alone would hide why the log was moved.
    if (!second.ok()) return Err{error + "; after moving the WAL aside: " + second.error()};
    return second;
}

}  // namespace corvane::duckdb::detail


namespace corvane::duckdb {

Result<SharedConnectionPtr> open_connection_recovering_wal(const std::string& path, std::string_view store,
                                                          std::string_view log_target) {
    return detail::open_recovering_wal(path, store, log_target);
}

}  // namespace corvane::duckdb
