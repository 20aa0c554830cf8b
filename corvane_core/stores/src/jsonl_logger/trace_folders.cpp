/*
 * Picks the day folder a process's file belongs in and makes that folder when first needed. settle
 * brings the remembered state (folder number, pids in it, whether it exists) to the asked day,
 * from disk if the day is new; peek and file_for then choose by the same rule, and only file_for
 * moves on or creates anything. The public calls take mu_, while folder_path and settle expect it
 * to be held.
 */
#include "jsonl_logger/trace_folders.hpp"

#include <system_error>

namespace corvane::jsonl {
namespace {

namespace fs = std::filesystem;

// Makes one folder (its parent must exist); an existing folder is success.
bool make_folder(const fs::path& path, platform::FsError* err) {
    std::error_code ec;
    if (fs::create_directory(path, ec) || !ec) return true;
    if (err) {
        err->code = ec.value();
        err->not_found = ec == std::errc::no_such_file_or_directory;
        err->message = ec.message();
    }
    return false;
}

}  // namespace

TraceFolders::TraceFolders(fs::path dir, std::size_t bound) : dir_(std::move(dir)), bound_(std::max<std::size_t>(bound, 1)) {}

// folder_ must be set, so settle has to run first.
fs::path TraceFolders::folder_path() const { return dir_ / kTracesFolder / folder_name(*folder_); }

void TraceFolders::settle(std::chrono::sys_days day) {
    // The disk is read only when the day changes or after forget(); otherwise the state in memory
    // counts.
    if (folder_ && folder_->day == day) return;
    // The day's folders made so far (by an earlier run): the last one, with what it holds.
    folder_ = DayFolder{day, 1};
    in_folder_.clear();
    made_ = false;
    std::error_code ec;
    // Folders are probed one number at a time up to the first gap: with the bare date, .002 and
    // .003 present, the number ends at 3.
    while (folder_->number < kFoldersPerDay &&
           fs::symlink_status(dir_ / kTracesFolder / folder_name(DayFolder{day, folder_->number + 1}), ec).type() ==
               fs::file_type::directory)
        ++folder_->number;
    const fs::path path = folder_path();
    if (fs::symlink_status(path, ec).type() != fs::file_type::directory) return;
    made_ = true;
    fs::directory_iterator it(path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Pids already on disk are remembered so that after a restart they keep their file and
        // count towards the bound.
        if (auto pid = pid_of_file(name)) in_folder_.emplace(*pid);
    }
}

fs::path TraceFolders::peek(const std::string& short_pid, std::chrono::sys_days day) {
    std::lock_guard lock(mu_);
    settle(day);
    if (in_folder_.contains(short_pid) || in_folder_.size() < bound_ || folder_->number >= kFoldersPerDay)
        return folder_path() / file_name(short_pid);
    // The path file_for would move on to, worked out without changing folder_.
    return dir_ / kTracesFolder / folder_name(DayFolder{day, folder_->number + 1}) / file_name(short_pid);
}

fs::path TraceFolders::file_for(const std::string& short_pid, std::chrono::sys_days day, platform::FsError* err) {
    std::lock_guard lock(mu_);
    settle(day);
    // With a bound of 2 and pids a and b in the folder, a stays there while c starts the next one.
    // In the day's last folder the bound no longer applies.
    if (!in_folder_.contains(short_pid) && in_folder_.size() >= bound_ && folder_->number < kFoldersPerDay) {
        // The folder is full: the day continues in its next one.
        ++folder_->number;
        in_folder_.clear();
        made_ = false;
    }
    const fs::path folder = folder_path();
    if (!made_) {
        // On failure the path is still returned, for the caller's report, and err tells what went
        // wrong. made_ stays false and the pid is not recorded, so the next call tries again. The
        // parent goes first because make_folder creates one level.
        if (!make_folder(dir_ / kTracesFolder, err) || !make_folder(folder, err)) return folder / file_name(short_pid);
        made_ = true;
    }
    in_folder_.insert(short_pid);
    return folder / file_name(short_pid);
}

void TraceFolders::forget() {
    std::lock_guard lock(mu_);
    folder_.reset();
    in_folder_.clear();
    made_ = false;
}

}  // namespace corvane::jsonl
