/*
 * Keeps a process-wide list of what is wrong with the stores, for callers to show or act on. The
 * report functions add a notice, or replace the one with the same store and condition, through
 * put(); success reports and follow_dead_letter_files() take notices out again. One mutex guards
 * the list, and readers get copies or finished text, never references into it.
 */
#include "corvane/duckdb/store_health.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <mutex>

namespace corvane::duckdb {
namespace {

struct Notices {
    std::mutex mu;
    std::vector<StoreNotice> list;
};

Notices& notices() {
    // Never destroyed, so a report made while static objects are torn down at exit still finds a
    // valid list.
    static auto* n = new Notices();
    return *n;
}

void erase(std::vector<StoreNotice>& list, const std::string& store, StoreCondition condition) {
    std::erase_if(list, [&](const StoreNotice& n) { return n.store == store && n.condition == condition; });
}

void put(StoreNotice notice) {
    auto& n = notices();
    std::lock_guard lock(n.mu);
    // At most one notice exists for a store and condition. A replaced notice keeps its place in
    // the list as well as its first time.
    for (auto& existing : n.list)
        if (existing.store == notice.store && existing.condition == notice.condition) {
            // The first time stays; what it says now replaces what it said.
            notice.since = existing.since;
            existing = std::move(notice);
            return;
        }
    notice.since = std::chrono::system_clock::now();
    n.list.push_back(std::move(notice));
}

}  // namespace

void report_store_failing(const std::string& store, const std::string& path, const std::string& error,
                          bool holds_turns) {
    // The last member, the time, is left empty here because put() fills it in.
    put({store, path, StoreCondition::Failing, error, {}, {}, 0, holds_turns, {}});
}

void report_store_writing(const std::string& store) {
    auto& n = notices();
    std::lock_guard lock(n.mu);
    // Ends the Failing notice only; others about the same store stay.
    erase(n.list, store, StoreCondition::Failing);
}

void report_store_unavailable(const std::string& store, const std::string& path, const std::string& error,
                              bool holds_turns) {
    put({store, path, StoreCondition::Unavailable, error, {}, {}, 0, holds_turns, {}});
}

void report_store_opened(const std::string& store) {
    auto& n = notices();
    std::lock_guard lock(n.mu);
    erase(n.list, store, StoreCondition::Unavailable);
}

void report_store_moved_aside(const std::string& store, const std::string& path, const std::string& moved_to,
                              const std::string& error) {
    put({store, path, StoreCondition::MovedAside, error, moved_to, {}, 0, false, {}});
}

void report_store_set_aside(const std::string& store, const std::string& path, const std::string& dead_letter,
                            const std::string& error, std::uint64_t rows) {
    // A later report replaces the row count and file name of the earlier one; counts are not added
    // up.
    put({store, path, StoreCondition::SetAside, error, {}, dead_letter, rows, false, {}});
}

// Drops the SetAside notices whose dead-letter file is gone or empty. It works in three steps,
// copying the names under the lock, looking at the disk without it and erasing under it again, so
// that slow file access does not hold up reporters.
void follow_dead_letter_files() {
    std::vector<std::string> files;
    {
        auto& n = notices();
        std::lock_guard lock(n.mu);
        for (const auto& notice : n.list)
            if (notice.condition == StoreCondition::SetAside) files.push_back(notice.dead_letter);
    }
    std::vector<std::string> gone;
    for (const auto& file : files) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(file, ec);
        // A size that cannot be read counts as gone, just like zero bytes.
        if (ec || bytes == 0) gone.push_back(file);
    }
    if (gone.empty()) return;
    auto& n = notices();
    std::lock_guard lock(n.mu);
    // Matched by file name and not by position, because the list may have changed while it was
    // unlocked.
    std::erase_if(n.list, [&](const StoreNotice& notice) {
        return notice.condition == StoreCondition::SetAside &&
               std::find(gone.begin(), gone.end(), notice.dead_letter) != gone.end();
    });
}

bool dead_letter_files_noticed() {
    auto& n = notices();
    std::lock_guard lock(n.mu);
    return std::any_of(n.list.begin(), n.list.end(),
                       [](const StoreNotice& notice) { return notice.condition == StoreCondition::SetAside; });
}

std::vector<StoreNotice> store_notices() {
    auto& n = notices();
    std::lock_guard lock(n.mu);
    return n.list;
}

std::optional<std::string> turn_records_blocked() {
    auto& n = notices();
    std::lock_guard lock(n.mu);
    // The earliest listed notice that blocks gives the reason. MovedAside and SetAside never
    // block, since the store itself can still be in use.
    for (const auto& notice : n.list)
        if (notice.holds_turns &&
            (notice.condition == StoreCondition::Failing || notice.condition == StoreCondition::Unavailable))
            return "the turn's records cannot be stored now: " + describe(notice);
    return std::nullopt;
}

std::string describe(const StoreNotice& notice) {
    switch (notice.condition) {
        case StoreCondition::Failing: return notice.store + " cannot write (" + notice.error + ")";
        case StoreCondition::Unavailable: return notice.store + " is not open (" + notice.error + ")";
        case StoreCondition::MovedAside:
            return notice.store + ": its file " + notice.path + " could not be read (" + notice.error +
                   ") and was moved to " + notice.moved_to + "; the store started afresh";
        case StoreCondition::SetAside:
            return notice.store + ": rows it could not store are kept in " + notice.dead_letter + " (" +
                   notice.error + ")";
    }
    // Reached only for a value outside the named conditions.
    return notice.store;
}

void clear_store_notices() {
    auto& n = notices();
    std::lock_guard lock(n.mu);
    n.list.clear();
}

}  // namespace corvane::duckdb
