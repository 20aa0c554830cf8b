#pragma once
// An append-only file that can be read back from its start, forced to the
// disk and emptied: the journal a store writes before its database does.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/platform/fs.hpp"

namespace corvane::platform {

class LogFile {
public:
    // Opens `path` for reading and appending, creating it (mode 0600) when
    // missing. Does not create directories.
    static std::optional<LogFile> open(const std::filesystem::path& path, FsError* err = nullptr);
    ~LogFile();
    LogFile(LogFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    LogFile& operator=(LogFile&& o) noexcept;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // The whole content, read from the start.
    std::optional<std::string> read_all(FsError* err = nullptr) const;
    // Writes all of `data` at the end.
    bool append(std::string_view data, FsError* err = nullptr);
    // Returns once what was appended is on the disk (the data, not
    // necessarily the file's times).
    bool sync_data(FsError* err = nullptr);
    // How many bytes the file holds.
    std::optional<std::size_t> size(FsError* err = nullptr) const;
    // Cuts the file to its first `size` bytes; later appends go after them.
    bool truncate(std::size_t size, FsError* err = nullptr);

private:
    explicit LogFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace corvane::platform
