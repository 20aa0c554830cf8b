#include "corvane/platform/random_access_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::platform {
namespace {

std::string system_error_text(int code) { return std::strerror(code); }

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

Result<RandomAccessFile, std::string> RandomAccessFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err{system_error_text(errno)};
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
    if (*n < length) return Err{std::string(kUnexpectedEnd)};
    return {};
}

}  // namespace corvane::platform
