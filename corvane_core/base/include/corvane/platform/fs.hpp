#pragma once
// File-system operations whose error kinds the rest of the system cares about.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

struct FsError {
    bool not_found = false;  // the path or one of its components does not exist
    int code = 0;            // the system's error number, 0 when none was given
    std::string message;
};

// Creates `dir` and every missing parent; an existing directory is success.
bool create_dir_all(const std::filesystem::path& dir, FsError* err = nullptr);

// Removes `dir` with everything below it. Fails with `not_found` set when it does not exist.
bool remove_dir_all(const std::filesystem::path& dir, FsError* err = nullptr);

// A new directory with a unique name that begins with `prefix`, inside the
// system's temporary directory, readable by its owner only. The system's
// reason when it cannot be made.
std::optional<std::filesystem::path> create_temp_dir(std::string_view prefix, FsError* err = nullptr);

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

// Writes `data` to `path`, replacing its content, with the file readable and
// writable by its owner only (mode 0600, also for a file that existed).
bool write_private_file(const std::filesystem::path& path, std::string_view data, FsError* err = nullptr);

// Writes `data` to `path`, creating the file or replacing its content, without
// following a symbolic link in the final component: a link there fails with
// `is_link` set.
bool write_file_no_follow(const std::filesystem::path& path, std::string_view data, FsError* err = nullptr,
                          bool* is_link = nullptr);

// From now on every file and folder this process, and every program it
// starts, makes is its user's only: the process's file-mode mask gains the
// group's and others' bits (as umask 077 does), whatever it held; bits it
// held already stay. Call it before any thread starts.
void keep_new_files_private();

// An existing file of the server's own made its owner's only: a regular
// file 0600, a folder 0700, when it grants its group or others anything
// (links followed). With `beside`, also every name in the same folder that
// begins with the file's name and a dot (what a store keeps beside its
// database; a link among them is left alone). Nothing that does not exist
// is an error; the system's reason
// for the first one that could not be changed.
bool make_private(const std::filesystem::path& path, bool beside = false, FsError* err = nullptr);

// A file opened for appending: created when missing (mode 0600), never
// truncated; every write lands at its end. Closed when the object goes.
class AppendFile {
public:
    // Does not create directories.
    static std::optional<AppendFile> open(const std::filesystem::path& path, FsError* err = nullptr);
    ~AppendFile();
    AppendFile(AppendFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    AppendFile& operator=(AppendFile&&) = delete;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Writes all of `data`.
    bool write_all(std::string_view data, FsError* err = nullptr);

private:
    friend bool write_private_file(const std::filesystem::path&, std::string_view, FsError*);
    friend bool write_file_no_follow(const std::filesystem::path&, std::string_view, FsError*, bool*);
    explicit AppendFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace corvane::platform
