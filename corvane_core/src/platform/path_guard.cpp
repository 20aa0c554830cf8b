#include "corvane/platform/path_guard.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOutside = "it lies outside the directories tools may read";
constexpr const char* kConfig =
    "it is in the configuration directory, which tools read only where a list of allowed directories names it "
    "or a folder inside it";

GuardedReadError system_error(int code) { return GuardedReadError{std::strerror(code), false, std::nullopt}; }
GuardedReadError refusal(std::string why) { return GuardedReadError{std::move(why), true, std::nullopt}; }

bool is_within(const fs::path& path, const fs::path& dir) { return path_within(path, dir); }

bool is_env_file(const fs::path& path) {
    const std::string name = path.filename().string();
    return name == ".env" || name.starts_with(".env.");
}

bool is_system_tree(const fs::path& path) { return is_within(path, "/proc") || is_within(path, "/sys"); }

// Why the rules refuse a resolved path, or nothing.
std::optional<std::string> refusal_reason(const fs::path& path, const PathRules& rules) {
    if (is_system_tree(path)) return std::string("it is under /proc or /sys");
    if (is_env_file(path)) return std::string("it is an environment file");
    for (const auto& secret : rules.secrets) {
        switch (secret.covers) {
            case SecretPath::Covers::file:
                if (path == secret.path) return secret.reason;
                break;
            case SecretPath::Covers::folder:
                if (is_within(path, secret.path)) return secret.reason;
                break;
            case SecretPath::Covers::logs_in_folder:
                if (path.parent_path() == secret.path && path.extension() == ".jsonl") return secret.reason;
                break;
        }
    }
    bool inside = false;
    for (const auto& dir : rules.allowed) inside = inside || is_within(path, dir);
    if (!inside) return std::string(kOutside);
    if (!rules.config_dir.empty() && is_within(path, rules.config_dir)) {
        bool named = false;
        if (rules.allowed_named)
            for (const auto& dir : rules.allowed)
                if (is_within(dir, rules.config_dir) && is_within(path, dir)) named = true;
        if (!named) return std::string(kConfig);
    }
    return std::nullopt;
}

fs::path absolute_of(const fs::path& path) {
    if (path.is_absolute()) return path.lexically_normal();
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return (ec ? path : cwd / path).lexically_normal();
}

// Opens without following a link anywhere in the path; plain O_NOFOLLOW (the
// last component only) where the kernel has no openat2.
int open_no_links(const fs::path& path) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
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

private:
    int fd_;
};

}  // namespace

bool path_within(const fs::path& path, const fs::path& dir) {
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty()) continue;  // the empty name after a trailing separator
        if (p == path.end() || *p != *d) return false;
    }
    return true;
}

fs::path rule_path(const fs::path& path) {
    const fs::path absolute = absolute_of(path);
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(absolute, ec).lexically_normal();
    if (ec) resolved = absolute;
    // "logs/" and "logs" name one folder.
    if (!resolved.has_filename() && resolved != resolved.root_path()) resolved = resolved.parent_path();
    return resolved;
}

PathRules PathRules::with_allowed(const std::vector<std::string>& directories) const {
    PathRules out = *this;
    out.allowed.clear();
    for (const auto& dir : directories) out.allowed.push_back(rule_path(dir));
    out.allowed_named = true;
    return out;
}

Result<fs::path, GuardedReadError> permitted_path(std::string_view text, const PathRules& rules) {
    if (text.find('\0') != std::string_view::npos) return Err{refusal("it holds a NUL byte")};
    const fs::path absolute = absolute_of(fs::path(std::string(text)));
    // The name as given counts too: a link called .env is no way around the rule.
    if (is_system_tree(absolute)) return Err{refusal("it is under /proc or /sys")};
    if (is_env_file(absolute)) return Err{refusal("it is an environment file")};
    char buf[PATH_MAX];
    if (::realpath(absolute.c_str(), buf) == nullptr) {
        const int code = errno;
        // Whether a file outside the allowed directories exists is no business of the caller's.
        if (auto why = refusal_reason(absolute, rules)) return Err{refusal(*why)};
        return Err{system_error(code)};
    }
    fs::path resolved(buf);
    if (auto why = refusal_reason(resolved, rules)) return Err{refusal(*why)};
    return resolved;
}

Result<std::string, GuardedReadError> read_permitted(const fs::path& resolved, const PathRules& rules,
                                                     std::optional<std::uint64_t> max_bytes) {
    Descriptor fd(open_no_links(resolved));
    if (fd.get() < 0) {
        if (errno == ELOOP) return Err{refusal("it changed while it was opened")};
        return Err{system_error(errno)};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Err{system_error(errno)};
    if (S_ISDIR(st.st_mode)) return Err{system_error(EISDIR)};
    if (!S_ISREG(st.st_mode)) return Err{refusal("it is not a regular file")};
    auto opened = opened_path(fd.get(), st, resolved);
    if (!opened) return Err{refusal("it changed while it was opened")};
    if (auto why = refusal_reason(*opened, rules)) return Err{refusal(*why)};

    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (max_bytes && size > *max_bytes) return Err{GuardedReadError{"file too large", false, size}};
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{system_error(errno)};
        }
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
        if (max_bytes && out.size() > *max_bytes)  // grew while being read
            return Err{GuardedReadError{"file too large", false, static_cast<std::uint64_t>(out.size())}};
    }
    return out;
}

Result<std::string, GuardedReadError> read_permitted_file(std::string_view path, const PathRules& rules,
                                                          std::optional<std::uint64_t> max_bytes) {
    auto resolved = permitted_path(path, rules);
    if (!resolved) return Err{std::move(resolved.error())};
    return read_permitted(*resolved, rules, max_bytes);
}

}  // namespace corvane::platform
