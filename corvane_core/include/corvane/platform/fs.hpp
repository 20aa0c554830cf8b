#pragma once
// File-system operations whose error kinds the rest of the system cares about.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

struct FsError {
    bool not_found = false;  // the path or one of its components does not exist
    std::string message;
};

// Creates `dir` and every missing parent; an existing directory is success.
bool create_dir_all(const std::filesystem::path& dir, FsError* err = nullptr);

// Removes `dir` with everything below it. Fails with `not_found` set when it does not exist.
bool remove_dir_all(const std::filesystem::path& dir, FsError* err = nullptr);

// The canonical absolute form of an existing path (symbolic links resolved);
// nothing when it does not exist or cannot be resolved.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The absolute, normalised form of a path: the existing leading part
// canonical (links resolved), the rest normalised lexically. Never fails; a
// path that cannot be resolved at all comes back absolute and normalised.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// True when something (a file, directory, ...) exists at `path`.
bool path_exists(const std::filesystem::path& path);

// Renames `from` to `to` (replacing `to` when it is a file).
bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to, FsError* err = nullptr);

// Opens `path` for appending (creating it, never truncating), writes all of
// `data` at its end and closes it. Does not create directories.
bool append_to_file(const std::filesystem::path& path, std::string_view data, FsError* err = nullptr);

}  // namespace corvane::platform
