/*
 * Maps a session id to a scratch folder under one shared root, creating the folder when it is
 * asked for and deleting it with its contents on removal. While no root is set, both operations do
 * nothing.
 */
#include "corvane/kernel/session_temp_dirs.hpp"

#include "corvane/kernel/log_target.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/fs.hpp"

namespace corvane {

std::optional<std::filesystem::path> SessionTempDirs::dir_of(const std::optional<std::string>& session_id) const {
    auto root = root_.get();
    if (!root || !*root || !session_id) return std::nullopt;
    auto dir = **root / session_dir_name(*session_id);
    if (!platform::create_dir_all(dir)) return std::nullopt;
    return dir;
}

void SessionTempDirs::remove(const std::string& session_id) const {
    auto root = root_.get();
    if (!root || !*root) return;
    platform::FsError err;
    if (platform::remove_dir_all(**root / session_dir_name(session_id), &err)) return;
    // A session that never asked for its folder has nothing to delete, so that case is not logged.
    if (err.not_found) return;
    log::warn(kKernelLogTarget, "temp dir cleanup failed", {{"session_id", session_id}, {"error", err.message}});
}

}  // namespace corvane
