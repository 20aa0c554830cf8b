/*
 * Writes a log through one owned descriptor in two ways. A file from open is in append mode and
 * the kernel places each write; one from open_with_room is written at a tracked offset, into space
 * zeroed ahead of the data. There end_ is where the data stops and allocated_ where the zeroed
 * space stops, never before end_. A room_ above 0 selects the second way in append, size and
 * take_back.
 */
#include "corvane/platform/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "fd_write.hpp"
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

std::optional<LogFile> LogFile::open_with_room(const std::filesystem::path& path, std::size_t room, FsError* err) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        detail::fill_errno(err, errno);
        return std::nullopt;
    }
    // The object owns the descriptor from here, so the early return below closes it.
    LogFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        detail::fill_errno(err, errno);
        return std::nullopt;
    }
    file.room_ = room;
    // The whole length counts as data at first, zeros left from earlier room included; a caller
    // that knows where its data stops has to say so with take_back or truncate.
    file.end_ = file.allocated_ = static_cast<std::size_t>(st.st_size);
    return file;
}

LogFile::~LogFile() {
    if (fd_ >= 0) ::close(fd_);
}

LogFile& LogFile::operator=(LogFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        room_ = o.room_;
        end_ = o.end_;
        allocated_ = o.allocated_;
        // Leaves the source without a descriptor, so its destructor does not close the one taken
        // over.
        o.fd_ = -1;
    }
    return *this;
}

namespace {

// Writes zero bytes over [from, to).
bool write_zeros(int fd, std::size_t from, std::size_t to, FsError* err) {
    static const std::string zeros(64 * 1024, '\0');
    for (std::size_t at = from; at < to;) {
        const std::size_t n = std::min(zeros.size(), to - at);
        if (!detail::write_all(fd, std::string_view(zeros).substr(0, n), at, err)) return false;
        at += n;
    }
    return true;
}

bool no_space(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace

// Zeroes only what is not zeroed yet. With end_ 100, allocated_ 120, room_ 1000 and 50 more bytes
// to come, it writes zeros from 120 to 1150.
bool LogFile::make_room(std::size_t more, FsError* err) {
    const std::size_t target = end_ + more + room_;
    if (write_zeros(fd_, allocated_, target, err)) {
        allocated_ = target;
        return true;
    }
    // What was zeroed so far stays room.
    struct stat st {};
    if (::fstat(fd_, &st) == 0) allocated_ = std::max(allocated_, static_cast<std::size_t>(st.st_size));
    return false;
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
        // With room, the result runs on past end_ into the zeros.
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

bool LogFile::append(std::string_view data, FsError* err) {
    if (room_ > 0) {
        if (end_ + data.size() > allocated_) {
            FsError room_error;
            // A full disk is no failure yet: the room is an extra, and the data itself may still
            // fit. If it does not, write_all reports that.
            if (!make_room(data.size(), &room_error) && !no_space(room_error.code)) {
                if (err) *err = room_error;
                return false;
            }
        }
        if (!detail::write_all(fd_, data, end_, err)) return false;
        end_ += data.size();
        // The write may have gone past the zeroed space when there was no disk space for new room.
        allocated_ = std::max(allocated_, end_);
        return true;
    }
    return detail::write_all(fd_, data, std::nullopt, err);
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
    if (room_ > 0) return end_;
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
    // No room is left after the cut, so the next append with room zeroes some again.
    end_ = allocated_ = size;
    return true;
}

// Drops the data after `size` but keeps the room: with end_ 500, allocated_ 1150 and size 300,
// bytes 300 to 1150 are zeroed and end_ becomes 300. If a step fails, the file is cut instead.
bool LogFile::take_back(std::size_t size, FsError* err) {
    if (room_ > 0 && size <= end_) {
        // A write cut short may have left bytes anywhere past the data, the
        // room's end included: past it they go, in it they are zeroed.
        struct stat st {};
        bool kept = ::fstat(fd_, &st) == 0;
        if (kept && static_cast<std::size_t>(st.st_size) > allocated_)
            kept = ::ftruncate(fd_, static_cast<off_t>(allocated_)) == 0;
        if (kept && write_zeros(fd_, size, std::min(allocated_, static_cast<std::size_t>(st.st_size)), nullptr)) {
            end_ = size;
            return true;
        }
    }
    return truncate(size, err);
}

}  // namespace corvane::platform
