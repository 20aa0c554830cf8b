#pragma once
// An append-only file that can be read back from its start, forced to the
// disk and emptied: the journal a store writes before its database does.
//
// A file opened with room keeps a run of zero bytes ahead of what was
// appended, made `room` bytes long whenever an append would run past it
// (written with the append, not forced to the disk): an append then overwrites
// blocks the file has already, so forcing it to the disk writes the data
// alone, not the file's size and blocks as well (on ext4 about half the CPU
// and half the waits of a data sync after an append at the end). A reader
// of such a file finds the room at its end and must tell where the data
// ends by what it wrote; size() says it for the file as this object wrote it.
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
    // The same, keeping `room` zero bytes ahead (see above). Appends go after
    // the file's last byte until truncate() says where the data ends. Where
    // the disk has no space for the room, an append writes its data alone.
    static std::optional<LogFile> open_with_room(const std::filesystem::path& path, std::size_t room,
                                                 FsError* err = nullptr);
    ~LogFile();
    LogFile(LogFile&& o) noexcept : fd_(o.fd_), room_(o.room_), end_(o.end_), allocated_(o.allocated_) { o.fd_ = -1; }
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
    // How many bytes the file holds (with room: up to the end of the data).
    std::optional<std::size_t> size(FsError* err = nullptr) const;
    // Cuts the file to its first `size` bytes; later appends go after them.
    bool truncate(std::size_t size, FsError* err = nullptr);
    // The same for bytes appended last (a write that failed): with room, they
    // are made zero bytes of the room again, so that a full disk does not
    // take the room's blocks; else, or when that fails, the file is cut.
    bool take_back(std::size_t size, FsError* err = nullptr);

private:
    explicit LogFile(int fd) : fd_(fd) {}
    // Zero bytes from allocated_ on, so that `more` bytes fit after end_
    // with the room behind them; false when the disk has no space for them.
    bool make_room(std::size_t more, FsError* err);
    int fd_ = -1;
    std::size_t room_ = 0;       // 0: the file is opened for appending
    std::size_t end_ = 0;        // with room: where the next append goes
    std::size_t allocated_ = 0;  // with room: the file's size
};

}  // namespace corvane::platform
