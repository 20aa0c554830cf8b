#pragma once
// The permission bits of a file as the tests check them, and the process's
// umask set for a while.
#include <sys/stat.h>

#include <filesystem>

namespace corvane::testkit {

// The permission bits of `path` itself (a link's own), or 01000 when there is nothing there.
inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 01000;
    return st.st_mode & 0777;
}

// The process's umask is `mask` while the object lives.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(before_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t before_;
};

}  // namespace corvane::testkit
