#pragma once
// A file opened for reading at any offset, and the identity of a file on
// disk, for readers that keep a file open and must notice when it was
// replaced or rewritten under them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "corvane/util/result.hpp"

namespace corvane::platform {

// What tells one state of a file from another: the file (device and inode),
// its size and its modification time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at `path` (links followed); nothing when it cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The text of a read that ended before the bytes asked for.
inline constexpr const char* kUnexpectedEnd = "unexpected end of file";

// Reads never move a shared position, so any number of threads may read
// one file at once. Closed when the object goes.
class RandomAccessFile {
public:
    // Errors are the system's text.
    static Result<RandomAccessFile, std::string> open(const std::filesystem::path& path);

    RandomAccessFile(RandomAccessFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    RandomAccessFile& operator=(RandomAccessFile&& o) noexcept;
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;
    ~RandomAccessFile();

    // The current size of the file.
    Result<std::uint64_t, std::string> size() const;
    // Reads up to `length` bytes at `offset`; fewer only at the end of the file.
    Result<std::size_t, std::string> read_at(std::uint64_t offset, char* out, std::size_t length) const;
    // Exactly `length` bytes at `offset`, else kUnexpectedEnd or the system's text.
    Result<void, std::string> read_exact_at(std::uint64_t offset, char* out, std::size_t length) const;

private:
    explicit RandomAccessFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct FileReadError {
    std::string message;                   // the system's text
    std::optional<std::uint64_t> too_large;  // the file's size when it exceeds the limit
};

// The whole file at `path`; a file larger than `max_bytes` is refused
// without being read into memory.
Result<std::string, FileReadError> read_file_bytes(const std::filesystem::path& path,
                                                   std::optional<std::uint64_t> max_bytes = std::nullopt);

}  // namespace corvane::platform
