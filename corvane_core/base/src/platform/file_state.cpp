#include "corvane/platform/file_state.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace corvane::platform {

std::optional<FsRoom> room_of(const std::filesystem::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    FsRoom room;
    room.bytes = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
    room.counts_inodes = st.f_files != 0;
    room.inodes = static_cast<std::uint64_t>(st.f_favail);
    return room;
}

bool locked_by_another_process(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // the whole file
    const bool locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

bool readable_and_writable(const std::filesystem::path& path) { return ::access(path.c_str(), R_OK | W_OK) == 0; }

}  // namespace corvane::platform
