/*
 * Reads files by position, through a class that owns one descriptor and closes it when destroyed
 * or assigned over. Reads name their own offset and leave the descriptor's file position alone, so
 * they need no seek and no order among themselves. The whole-file reader at the end is built on
 * the same class and adds an optional size limit. System failures come back as the text of their
 * errno.
 */
#include "corvane/platform/random_access_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace corvane::platform {
namespace {

std::string system_error_text(int code) { return std::strerror(code); }

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // The modification time becomes one count of nanoseconds: 2 s and 5 ns give 2000000005. Device
    // and inode tell a replaced file from one changed in place.
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

Result<RandomAccessFile, std::string> RandomAccessFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err{system_error_text(errno)};
    // Opening a folder read-only succeeds on Linux and only a later read would fail, so folders
    // are turned away here with the error such a read would give.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Err{system_error_text(EISDIR)};
    }
    return RandomAccessFile(fd);
}

RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        // The source gives up the descriptor; otherwise both destructors would close the same
        // number.
        o.fd_ = -1;
    }
    return *this;
}

RandomAccessFile::~RandomAccessFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t, std::string> RandomAccessFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Err{system_error_text(errno)};
    return static_cast<std::uint64_t>(st.st_size);
}

// Repeats pread until `length` bytes are in or the file ends. A result below `length` therefore
// means the end was reached, not that a read was cut short or interrupted.
Result<std::size_t, std::string> RandomAccessFile::read_at(std::uint64_t offset, char* out, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{system_error_text(errno)};
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Result<void, std::string> RandomAccessFile::read_exact_at(std::uint64_t offset, char* out, std::size_t length) const {
    auto n = read_at(offset, out, length);
    if (!n) return Err{n.error()};
    // Here the end of the file is an error, though `out` already holds the bytes that were read
    // before it.
    if (*n < length) return Err{std::string(kUnexpectedEnd)};
    return {};
}

Result<std::string, FileReadError> read_file_bytes(const std::filesystem::path& path,
                                                   std::optional<std::uint64_t> max_bytes) {
    auto file = RandomAccessFile::open(path);
    if (!file) return Err{FileReadError{file.error(), std::nullopt}};
    auto size = file->size();
    if (!size) return Err{FileReadError{size.error(), std::nullopt}};
    // Refuses by the reported size before reading anything, and hands that size back with the
    // error.
    if (max_bytes && *size > *max_bytes) return Err{FileReadError{"file too large", *size}};
    // A file that grows while it is read is read no further than one byte
    // past the limit, which shows it too large.
    const std::uint64_t cap = max_bytes ? *max_bytes + 1 : UINT64_MAX;
    std::string out;
    std::uint64_t offset = 0;
    char buffer[65536];
    while (offset < cap) {
        // With a limit of 100000 the cap is 100001: the first round asks for 65536 bytes, the
        // second for at most 34465.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, cap - offset));
        auto n = file->read_at(offset, buffer, want);
        if (!n) return Err{FileReadError{n.error(), std::nullopt}};
        // The end is found by reading, not from the size above, since files such as those in /proc
        // report a size of 0 yet have content.
        if (*n == 0) break;
        out.append(buffer, *n);
        offset += *n;
    }
    if (max_bytes && out.size() > *max_bytes) return Err{FileReadError{"file too large", out.size()}};
    return out;
}

}  // namespace corvane::platform
