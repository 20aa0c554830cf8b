#include "corvane/platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "fd_write.hpp"
#include "fs_error_fill.hpp"

namespace corvane::platform {

bool create_dir_all(const std::filesystem::path& dir, FsError* err) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec) return true;
    if (std::filesystem::is_directory(dir)) return true;
    detail::fill_fs_error(err, ec);
    return false;
}

bool remove_dir_all(const std::filesystem::path& dir, FsError* err) {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(dir, ec);
    if (ec || !std::filesystem::exists(st)) {
        if (err) {
            err->not_found = true;
            err->code = ENOENT;
            err->message = ec ? ec.message() : "No such file or directory";
        }
        return false;
    }
    std::filesystem::remove_all(dir, ec);
    if (!ec) return true;
    detail::fill_fs_error(err, ec);
    return false;
}

std::optional<std::filesystem::path> create_temp_dir(std::string_view prefix, FsError* err) {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        detail::fill_fs_error(err, ec);
        return std::nullopt;
    }
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        detail::fill_errno(err, errno);
        return std::nullopt;
    }
    return std::filesystem::path(pattern);
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto out = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return out;
}

std::filesystem::path resolved_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    if (ec) abs = path;
    auto out = std::filesystem::weakly_canonical(abs, ec);
    if (ec) return abs.lexically_normal();
    return out;
}

bool path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to, FsError* err) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) return true;
    detail::fill_fs_error(err, ec);
    return false;
}

void keep_new_files_private() {
    const mode_t before = ::umask(077);
    ::umask(before | 077);
}

namespace {

// One name: 0600 or 0700 when it grants more to its group or others. A
// link is followed only when `follow` says so.
bool restrict_mode(const std::filesystem::path& path, bool follow, FsError* err) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        if (errno == ENOENT) return true;
        detail::fill_errno(err, errno);
        return false;
    }
    if ((st.st_mode & 077) == 0) return true;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;
    if (::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) == 0) return true;
    detail::fill_errno(err, errno);
    return false;
}

}  // namespace

bool make_private(const std::filesystem::path& path, bool beside, FsError* err) {
    bool ok = restrict_mode(path, true, err);
    if (!beside) return ok;
    const std::string prefix = path.filename().string() + ".";
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(prefix)) continue;
        FsError one;
        if (!restrict_mode(it->path(), false, ok ? err : &one)) ok = false;
    }
    return ok;
}

std::optional<AppendFile> AppendFile::open(const std::filesystem::path& path, FsError* err) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        detail::fill_errno(err, errno);
        return std::nullopt;
    }
    return AppendFile(fd);
}

AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool AppendFile::write_all(std::string_view data, FsError* err) {
    return detail::write_all(fd_, data, std::nullopt, err);
}

bool write_private_file(const std::filesystem::path& path, std::string_view data, FsError* err) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        detail::fill_errno(err, errno);
        return false;
    }
    // An existing file keeps its mode through O_CREAT: restrict it as well.
    if (::fchmod(fd, 0600) != 0) {
        detail::fill_errno(err, errno);
        ::close(fd);
        return false;
    }
    AppendFile file(fd);
    return file.write_all(data, err);
}

bool write_file_no_follow(const std::filesystem::path& path, std::string_view data, FsError* err, bool* is_link) {
    if (is_link) *is_link = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        const int e = errno;
        if (e == ELOOP && is_link) *is_link = true;
        detail::fill_errno(err, e);
        return false;
    }
    AppendFile file(fd);
    return file.write_all(data, err);
}

}  // namespace corvane::platform
