#include "corvane/platform/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "fs_error_fill.hpp"

namespace corvane::platform {
std::optional<LogFile> LogFile::open(const std::filesystem::path& path, FsError* err) {
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        detail::fill_errno(err, errno);
        return std::nullopt;
    }
    return LogFile(fd);
}

LogFile::~LogFile() {
    if (fd_ >= 0) ::close(fd_);
}

LogFile& LogFile::operator=(LogFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

std::optional<std::string> LogFile::read_all(FsError* err) const {
    std::string out;
    char buf[64 * 1024];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            detail::fill_errno(err, errno);
            return std::nullopt;
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

bool LogFile::append(std::string_view data, FsError* err) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            detail::fill_errno(err, errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool LogFile::sync_data(FsError* err) {
    while (::fdatasync(fd_) != 0) {
        if (errno == EINTR) continue;
        detail::fill_errno(err, errno);
        return false;
    }
    return true;
}

std::optional<std::size_t> LogFile::size(FsError* err) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        detail::fill_errno(err, errno);
        return std::nullopt;
    }
    return static_cast<std::size_t>(st.st_size);
}

bool LogFile::truncate(std::size_t size, FsError* err) {
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        if (errno == EINTR) continue;
        detail::fill_errno(err, errno);
        return false;
    }
    return true;
}

}  // namespace corvane::platform
