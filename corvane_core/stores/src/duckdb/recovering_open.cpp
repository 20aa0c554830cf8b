#include "corvane/duckdb/recovering_open.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <vector>

#include "corvane/duckdb/clean_close.hpp"
#include "corvane/duckdb/database.hpp"
#include "corvane/duckdb/store_check.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/duckdb/store_snapshot.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/time_format.hpp"

namespace corvane::duckdb {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// "<file><what>-20260102T030405Z", with a counter when that exists.
std::string aside_name(const std::string& file, std::string_view what) {
    std::string stamp = util::format_rfc3339(platform::utc_now()).substr(0, 19);
    std::erase(stamp, '-');
    std::erase(stamp, ':');
    std::string base = file + std::string(what) + "-" + stamp + "Z";
    std::string name = base;
    for (int n = 1; platform::path_exists(name); ++n) name = base + "-" + std::to_string(n);
    return name;
}

// DuckDB opens a file cut short without complaint and fails only when a
// read reaches a missing block: the header's count of blocks in use tells
// how long the file must at least be (each has a place of its own in it).
// Its count of all blocks would not: closing the file cuts free blocks off
// its end while the header still counts them. The error when it is shorter.
Result<void> check_length(SharedConnection& shared, const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return {};  // nothing to compare with
    auto conn = shared.lock();
    auto rows = conn->query("SELECT block_size, used_blocks FROM pragma_database_size() LIMIT 1");
    if (!rows.ok() || !rows->next()) return {};
    auto block = rows->i64(0);
    auto blocks = rows->i64(1);
    if (!block.ok() || !blocks.ok() || block.value() <= 0 || blocks.value() < 0) return {};
    // Three header blocks of 4 KiB come before the data blocks.
    const std::uint64_t needed =
        3 * 4096 + static_cast<std::uint64_t>(block.value()) * static_cast<std::uint64_t>(blocks.value());
    if (size >= needed) return {};
    // Nothing of it is written back on the way out.
    (void)conn->execute_batch("PRAGMA disable_checkpoint_on_shutdown");
    return Err{"the file is " + std::to_string(size) + " bytes long but its header needs " + std::to_string(needed)};
}

// Moves the file and its write-ahead log aside; where the file went.
Result<std::string> move_aside(const std::string& path) {
    const std::string aside = aside_name(path, ".damaged");
    platform::FsError error;
    if (!platform::rename_path(path, aside, &error)) return Err{"cannot move it aside: " + error.message};
    const std::string wal = path + ".wal";
    if (platform::path_exists(wal) && !platform::rename_path(wal, aside + ".wal", &error))
        return Err{"moved the file to " + aside + " but not its write-ahead log: " + error.message};
    return aside;
}

Result<SharedConnectionPtr> open_replaying(const std::string& path, std::string_view store,
                                           std::string_view log_target) {
    auto first = open_connection(path);
    if (first.ok()) return first;
    const std::string error = first.error();
    const std::string wal = path + ".wal";
    if (!detail::is_wal_replay_failure(error) || !platform::path_exists(wal)) return Err{error};

    const std::string aside = aside_name(wal, ".corrupt");
    log::error(log_target, std::string(store) + " WAL is corrupt — moved it aside and reopening",
               {{"path", path}, {"error", error}, {"moved_to", aside}});
    platform::FsError fs_err;
    if (!platform::rename_path(wal, aside, &fs_err))
        return Err{error + "; also failed to move the WAL file aside: " + fs_err.message};
    auto second = open_connection(path);
    if (!second.ok()) return Err{error + "; after moving the WAL aside: " + second.error()};
    return second;
}

}  // namespace

namespace detail {

bool is_wal_replay_failure(std::string_view error) {
    const std::string e = lower(error);
    return e.find("replaying wal") != std::string::npos || e.find("corrupt wal") != std::string::npos;
}

bool is_unreadable_file(std::string_view error) {
    const std::string e = lower(error);
    for (std::string_view sign : {"not a valid duckdb database file", "corrupt database file", "could not read enough bytes",
                                  "does not match stored checksum", "the file is too small"})
        if (e.find(sign) != std::string::npos) return true;
    return false;
}

}  // namespace detail

namespace {

// The file moved aside for `damage`, said so, and a new one opened.
Result<SharedConnectionPtr> start_afresh(const std::string& path, std::string_view store, std::string_view log_target,
                                         const std::string& damage) {
    auto aside = move_aside(path);
    if (!aside.ok()) return Err{damage + "; " + aside.error()};
    log::error(log_target, std::string(store) + " database file cannot be read — moved it aside and starting afresh",
               {{"path", path}, {"error", damage}, {"moved_to", aside.value()}});
    report_store_moved_aside(std::string(store), path, aside.value(), damage);
    return open_connection(path);
}

// The check of the file in a process of its own (store_check.hpp); a
// write-ahead log it could not replay is moved aside and the file checked
// again. Nothing when it reads whole or cannot be judged, else the damage.
std::optional<std::string> damage_found(const std::string& path, std::string_view store, std::string_view log_target,
                                        const std::vector<std::string>& work) {
    auto check = check_store_file(path, work);
    if (check.outcome == StoreCheck::Outcome::damaged && check.wal_replay) {
        const std::string wal = path + ".wal";
        const std::string aside = aside_name(wal, ".corrupt");
        platform::FsError fs_err;
        if (platform::rename_path(wal, aside, &fs_err)) {
            log::error(log_target, std::string(store) + " WAL is corrupt — moved it aside and reopening",
                       {{"path", path}, {"error", check.detail}, {"moved_to", aside}});
            check = check_store_file(path, work);
        }
    }
    const std::string took = std::to_string(check.took.count()) + " ms";
    switch (check.outcome) {
        case StoreCheck::Outcome::whole:
            log::info(log_target, std::string(store) + " database file reads whole", {{"path", path}, {"took", took}});
            return std::nullopt;
        case StoreCheck::Outcome::unchecked:
            if (check.detail != "no file" && check.detail != "an empty file")
                log::warn(log_target, std::string(store) + " database file could not be checked — opening it as it is",
                          {{"path", path}, {"reason", check.detail}});
            return std::nullopt;
        case StoreCheck::Outcome::damaged:
            break;
    }
    return check.detail;
}

Result<SharedConnectionPtr> open_or_start_afresh(const std::string& path, std::string_view store,
                                                 std::string_view log_target, const std::vector<std::string>& work) {
    const bool existed = path != kInMemoryPath && platform::path_exists(path);
    // Before anything else: the mark of a clean close goes, whatever follows.
    const bool clean = existed && take_clean_mark(platform::resolved_path(path).string());
    // A file this process has open already was checked when it opened (and
    // a process's own locks go with any descriptor of it it closes).
    if (existed && !open_in_this_process(path)) {
        if (clean)
            log::info(log_target, std::string(store) + " database file closed cleanly — not checked again",
                      {{"path", path}});
        else if (auto damage = damage_found(path, store, log_target, work))
            return start_afresh(path, store, log_target, *damage);
    }
    auto opened = open_replaying(path, store, log_target);
    std::string damage;
    if (opened.ok()) {
        if (!existed) return opened;
        auto length = check_length(*opened.value(), path);
        if (length.ok()) return opened;
        damage = length.error();
        opened = Err{damage};  // lets go of the file before it moves
    } else {
        if (!existed || !detail::is_unreadable_file(opened.error())) return opened;
        damage = opened.error();
    }
    return start_afresh(path, store, log_target, damage);
}

}  // namespace

Result<SharedConnectionPtr> open_store_file(const std::string& path, std::string_view store,
                                            std::string_view log_target, const std::vector<std::string>& work) {
    protect_store_files(path);
    auto opened = open_or_start_afresh(path, store, log_target, work);
    if (opened.ok()) {
        mark_clean_at_close(path);
        keep_store_files_private(path, log_target);
        record_store_file(path, store, opened.value());
    }
    return opened;
}

}  // namespace corvane::duckdb
