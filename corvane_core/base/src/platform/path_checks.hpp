#pragma once
// The path guard's two checks, shared by its opening of files and folders:
// by name (the path as given and as resolved) and by what was opened.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "corvane/platform/path_guard.hpp"

namespace corvane::platform::path_checks {

// Why a path, as given (absolute, not resolved), is refused whatever it
// leads to: /proc and /sys, an environment file, a git folder.
std::optional<std::string> given_refusal(const std::filesystem::path& absolute);

// Why the rules refuse a resolved path by its name, or nothing.
std::optional<std::string> name_refusal(const std::filesystem::path& path, const PathRules& rules);

// Why the rules refuse what was opened, by what it is: `st` is its status,
// `opened` its resolved path. A folder counts as lying in itself.
std::optional<std::string> identity_refusal(const struct stat& st, const std::filesystem::path& opened,
                                            const PathRules& rules);

// The refusals and failures of the guard.
inline constexpr const char* kChanged = "it changed while it was opened";
GuardedReadError system_error(int code);
GuardedReadError refusal(std::string why);

// The path made absolute (from the working directory) and normalised, links not followed.
std::filesystem::path absolute_of(const std::filesystem::path& path);

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Opens `resolved` as a regular file or (`folder`) a folder without
// following a link anywhere in the path, and checks what was opened, by
// name and by what it is; its status in `st`, its resolved path in `opened`.
Result<int, GuardedReadError> open_checked(const std::filesystem::path& resolved, const PathRules& rules, bool folder,
                                           struct stat& st, std::filesystem::path& opened);

}  // namespace corvane::platform::path_checks

namespace corvane::platform {

// Makes the GuardedFiles of the guard's other openings.
struct GuardedFileMaker {
    static GuardedFile make(int fd, std::filesystem::path path, const struct stat& st) {
        return GuardedFile(fd, std::move(path), static_cast<std::uint64_t>(st.st_size),
                           static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
    }
};

}  // namespace corvane::platform
