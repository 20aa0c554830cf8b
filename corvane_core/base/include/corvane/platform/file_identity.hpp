#pragma once
// What tells one state of a file from another, and a small file replaced
// whole or not at all.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "corvane/platform/fs.hpp"

namespace corvane::platform {

// A file's size, when its content last changed (nanoseconds since the
// epoch), and which file it is.
struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path` itself (a link is not followed);
// nothing when it is not a regular file.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// Replaces `path` with a file holding `data` (mode 0600) so that a crash
// leaves either the old file or the whole new one: written to
// "<path>.tmp", flushed to disk, renamed over it, and its folder flushed.
bool write_file_atomically(const std::filesystem::path& path, std::string_view data, FsError* err = nullptr);

}  // namespace corvane::platform
