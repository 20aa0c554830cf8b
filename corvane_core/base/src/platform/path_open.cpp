// The guard's opening of a resolved path: no link followed anywhere in it,
// and what was opened checked again, by name and by what it is.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "path_checks.hpp"

namespace corvane::platform::path_checks {
namespace {

namespace fs = std::filesystem;

// Opens without following a link anywhere in the path; plain O_NOFOLLOW (the
// last component only) where the kernel has no openat2.
int open_no_links(const fs::path& path, int extra_flags) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra_flags;
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
#endif
    return ::open(path.c_str(), flags | O_NOFOLLOW);
}

// What the descriptor was opened as: its path as the kernel names it, or,
// without /proc, `expected` when that still names the same file.
std::optional<fs::path> opened_path(int fd, const struct stat& st, const fs::path& expected) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0) return fs::path(std::string(buf, static_cast<std::size_t>(n)));
    struct stat now {};
    if (::lstat(expected.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) return expected;
    return std::nullopt;
}

}  // namespace

GuardedReadError system_error(int code) { return GuardedReadError{std::strerror(code), false, std::nullopt, code}; }
GuardedReadError refusal(std::string why) { return GuardedReadError{std::move(why), true, std::nullopt, 0}; }

fs::path absolute_of(const fs::path& path) {
    if (path.is_absolute()) return path.lexically_normal();
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return (ec ? path : cwd / path).lexically_normal();
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Result<int, GuardedReadError> open_checked(const fs::path& resolved, const PathRules& rules, bool folder,
                                           struct stat& st, fs::path& opened) {
    Descriptor fd(open_no_links(resolved, folder ? O_DIRECTORY : 0));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ELOOP) return Err{refusal(kChanged)};
        return Err{system_error(code)};
    }
    if (::fstat(fd.get(), &st) != 0) return Err{system_error(errno)};
    if (!folder) {
        if (S_ISDIR(st.st_mode)) return Err{system_error(EISDIR)};
        if (!S_ISREG(st.st_mode)) return Err{refusal("it is not a regular file")};
    }
    auto path = opened_path(fd.get(), st, resolved);
    if (!path) return Err{refusal(kChanged)};
    if (auto why = name_refusal(*path, rules)) return Err{refusal(*why)};
    if (auto why = identity_refusal(st, *path, rules)) return Err{refusal(*why)};
    opened = std::move(*path);
    return fd.release();
}

}  // namespace corvane::platform::path_checks
