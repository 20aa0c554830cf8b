// Opening what a call names: resolved and checked by name, opened without
// following a link, and what was opened checked again, by name and by what
// it is.
#include "corvane/platform/path_guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "path_checks.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChanged = "it changed while it was opened";

GuardedReadError system_error(int code) { return GuardedReadError{std::strerror(code), false, std::nullopt, code}; }
GuardedReadError refusal(std::string why) { return GuardedReadError{std::move(why), true, std::nullopt, 0}; }

fs::path absolute_of(const fs::path& path) {
    if (path.is_absolute()) return path.lexically_normal();
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return (ec ? path : cwd / path).lexically_normal();
}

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

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Opens `resolved` as a regular file or (with O_DIRECTORY) a folder and
// checks what was opened; its resolved path in `opened`.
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
    if (auto why = path_checks::name_refusal(*path, rules)) return Err{refusal(*why)};
    if (auto why = path_checks::identity_refusal(st, *path, rules)) return Err{refusal(*why)};
    opened = std::move(*path);
    return fd.release();
}

}  // namespace

GuardedFile::GuardedFile(GuardedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

GuardedFile& GuardedFile::operator=(GuardedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        size_ = other.size_;
    }
    return *this;
}

GuardedFile::~GuardedFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::string, GuardedReadError> GuardedFile::read_all(std::optional<std::uint64_t> max_bytes) const {
    if (max_bytes && size_ > *max_bytes) return Err{GuardedReadError{"file too large", false, size_, 0}};
    std::string out;
    out.reserve(static_cast<std::size_t>(size_));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::pread(fd_, chunk, sizeof chunk, static_cast<off_t>(out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{system_error(errno)};
        }
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
        if (max_bytes && out.size() > *max_bytes)  // grew while being read
            return Err{GuardedReadError{"file too large", false, static_cast<std::uint64_t>(out.size()), 0}};
    }
    return out;
}

Result<void, std::string> GuardedFile::copy_to(const fs::path& target) const {
    Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (out.get() < 0) return Err{std::string(std::strerror(errno))};
    char chunk[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, chunk, sizeof chunk, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{std::string(std::strerror(errno))};
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), chunk + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return Err{std::string(std::strerror(errno))};
            }
            done += w;
        }
        at += n;
    }
    if (::close(out.release()) != 0) return Err{std::string(std::strerror(errno))};
    return {};
}

Result<fs::path, GuardedReadError> permitted_path(std::string_view text, const PathRules& rules) {
    if (text.find('\0') != std::string_view::npos) return Err{refusal("it holds a NUL byte")};
    const fs::path absolute = absolute_of(fs::path(std::string(text)));
    // The name as given counts too: a link called .env is no way around the rule.
    if (auto why = path_checks::given_refusal(absolute)) return Err{refusal(*why)};
    char buf[PATH_MAX];
    if (::realpath(absolute.c_str(), buf) == nullptr) {
        const int code = errno;
        // Whether a file outside the allowed directories exists is no business of the caller's.
        if (auto why = path_checks::name_refusal(absolute, rules)) return Err{refusal(*why)};
        return Err{system_error(code)};
    }
    fs::path resolved(buf);
    if (auto why = path_checks::name_refusal(resolved, rules)) return Err{refusal(*why)};
    return resolved;
}

Result<GuardedFile, GuardedReadError> open_permitted(const fs::path& resolved, const PathRules& rules) {
    struct stat st {};
    fs::path opened;
    auto fd = open_checked(resolved, rules, false, st, opened);
    if (!fd) return Err{std::move(fd.error())};
    return GuardedFile(*fd, std::move(opened), static_cast<std::uint64_t>(st.st_size));
}

Result<GuardedFile, GuardedReadError> open_permitted_file(std::string_view path, const PathRules& rules) {
    auto resolved = permitted_path(path, rules);
    if (!resolved) return Err{std::move(resolved.error())};
    return open_permitted(*resolved, rules);
}

Result<std::string, GuardedReadError> read_permitted(const fs::path& resolved, const PathRules& rules,
                                                     std::optional<std::uint64_t> max_bytes) {
    auto file = open_permitted(resolved, rules);
    if (!file) return Err{std::move(file.error())};
    return file->read_all(max_bytes);
}

Result<std::string, GuardedReadError> read_permitted_file(std::string_view path, const PathRules& rules,
                                                          std::optional<std::uint64_t> max_bytes) {
    auto file = open_permitted_file(path, rules);
    if (!file) return Err{std::move(file.error())};
    return file->read_all(max_bytes);
}

Result<std::vector<GuardedEntry>, GuardedReadError> list_permitted_dir(std::string_view path, const PathRules& rules) {
    auto resolved = permitted_path(path, rules);
    if (!resolved) return Err{std::move(resolved.error())};
    struct stat st {};
    fs::path opened;
    auto fd = open_checked(*resolved, rules, true, st, opened);
    if (!fd) return Err{std::move(fd.error())};
    DIR* dir = ::fdopendir(*fd);
    if (!dir) {
        const int code = errno;
        ::close(*fd);
        return Err{system_error(code)};
    }
    std::vector<GuardedEntry> entries;
    int code = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            code = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        struct stat of {};
        const bool is_dir = ::fstatat(::dirfd(dir), entry->d_name, &of, 0) == 0 && S_ISDIR(of.st_mode);
        entries.push_back({std::string(name), is_dir});
    }
    ::closedir(dir);
    if (code != 0) return Err{system_error(code)};
    return entries;
}

}  // namespace corvane::platform
