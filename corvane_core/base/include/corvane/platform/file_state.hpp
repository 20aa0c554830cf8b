#pragma once
// What a file's state allows, as the system tells it: the room left on the
// file system that holds it, and whether another process holds a lock on it.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvane::platform {

struct FsRoom {
    std::uint64_t bytes = 0;   // what an unprivileged writer may still write
    std::uint64_t inodes = 0;  // files that may still be made (0 where the file system does not count them)
    bool counts_inodes = true;
};

// The room on the file system of `path` (a file or a folder that exists);
// nothing when the system cannot tell.
std::optional<FsRoom> room_of(const std::filesystem::path& path);

// Whether another process holds a lock (POSIX record lock, as DuckDB takes
// one on its database file) on any part of the file; false when the file
// cannot be opened. It opens and closes the file: a process's own locks on
// a file go with any of its descriptors of it, so ask only of a file this
// process has not opened (a store before it opens).
bool locked_by_another_process(const std::filesystem::path& path);

// Whether this process may read and write the file.
bool readable_and_writable(const std::filesystem::path& path);

}  // namespace corvane::platform
