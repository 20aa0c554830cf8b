// Opening what a call names: resolved and checked by name, opened without
// following a link, and what was opened checked again, by name and by what
// it is.
#include "corvane/platform/path_guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
using path_checks::absolute_of;
using path_checks::Descriptor;
using path_checks::open_checked;
using path_checks::refusal;
using path_checks::system_error;

}  // namespace

// The source is left with -1, so exactly one of the two objects closes the descriptor.
GuardedFile::GuardedFile(GuardedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      size_(other.size_),
      device_(other.device_),
      inode_(other.inode_) {}

GuardedFile& GuardedFile::operator=(GuardedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        size_ = other.size_;
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

// The name works only inside this process and while this object holds the descriptor. It leads to
// the opened file even if another has since taken its old path.
std::string GuardedFile::reopen_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

GuardedFile::~GuardedFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The size noted at opening gives an early refusal and the reservation, but the loop reads to the
// real end and checks the limit again. The limit is inclusive: with 10, ten bytes pass and eleven
// fail. pread leaves the descriptor's offset alone, so a second call starts at the beginning
// again.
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

Result<void, std::string> GuardedFile::copy_to(const fs::path& target, std::optional<std::uint64_t> max_bytes) const {
    // An existing target is emptied, and one that is itself a link is refused. Mode 0600 applies
    // only to a file created here.
    Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (out.get() < 0) return Err{std::string(std::strerror(errno))};
    // Once the target is open, a failure removes it, so no partial copy stays behind. The reason
    // is made into a string before the unlink, which could change errno.
    auto failed = [&](std::string why) -> Result<void, std::string> {
        ::unlink(target.c_str());
        return Err{std::move(why)};
    };
    char chunk[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, chunk, sizeof chunk, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(std::strerror(errno));
        }
        if (n == 0) break;
        // Checked before the chunk is written, so the copy never exceeds the limit: with 100000, a
        // first chunk of 65536 is written, and a second of 40000 would make 105536 and is refused.
        if (max_bytes && static_cast<std::uint64_t>(at) + static_cast<std::uint64_t>(n) > *max_bytes)
            return failed("file too large (more than " + std::to_string(*max_bytes) + " bytes)");
        // A write may take fewer bytes than asked; the rest follows from where it stopped.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), chunk + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return failed(std::strerror(errno));
            }
            done += w;
        }
        at += n;
    }
    // Some file systems report a failed write only at close. Releasing first keeps the Descriptor
    // from closing the same number again.
    if (::close(out.release()) != 0) return failed(std::strerror(errno));
    return {};
}

// Gives a resolved name that passed the rules, not an open file. What lies there can change
// afterwards, which is why open_checked looks at the opened file again.
Result<fs::path, GuardedReadError> permitted_path(std::string_view text, const PathRules& rules) {
    // c_str() ends at the first NUL, so the kernel would open a shorter name than the one checked.
    if (text.find('\0') != std::string_view::npos) return Err{refusal("it holds a NUL byte")};
    const fs::path absolute = absolute_of(fs::path(std::string(text)));
    // The name as given counts too: a link called .env is no way around the rule.
    if (auto why = path_checks::given_refusal(absolute)) return Err{refusal(*why)};
    char buf[PATH_MAX];
    if (::realpath(absolute.c_str(), buf) == nullptr) {
        // Saved at once, since the check below may make system calls that change errno.
        const int code = errno;
        // Whether a file outside the allowed directories exists is no business of the caller's.
        if (auto why = path_checks::name_refusal(absolute, rules)) return Err{refusal(*why)};
        return Err{system_error(code)};
    }
    fs::path resolved(buf);
    if (auto why = path_checks::name_refusal(resolved, rules)) return Err{refusal(*why)};
    return resolved;
}

// Expects a path from permitted_path. That one holds no links, so a link met while opening means
// the path has changed, and it is refused.
Result<GuardedFile, GuardedReadError> open_permitted(const fs::path& resolved, const PathRules& rules) {
    struct stat st {};
    fs::path opened;
    auto fd = open_checked(resolved, rules, false, st, opened);
    if (!fd) return Err{std::move(fd.error())};
    // The descriptor passes to the GuardedFile, along with the size, device and inode of the very
    // file that was checked.
    return GuardedFileMaker::make(*fd, std::move(opened), st);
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
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* dir = ::fdopendir(*fd);
    if (!dir) {
        const int code = errno;
        ::close(*fd);
        return Err{system_error(code)};
    }
    std::vector<GuardedEntry> entries;
    int code = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each round because fstatat below may set it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            code = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        struct stat of {};
        // Links are followed here: a link to a folder counts as a folder, and one that leads
        // nowhere does not.
        const bool is_dir = ::fstatat(::dirfd(dir), entry->d_name, &of, 0) == 0 && S_ISDIR(of.st_mode);
        entries.push_back({std::string(name), is_dir});
    }
    ::closedir(dir);
    // An error midway discards the names read so far, so a caller never takes part of a folder for
    // the whole.
    if (code != 0) return Err{system_error(code)};
    return entries;
}

}  // namespace corvane::platform
