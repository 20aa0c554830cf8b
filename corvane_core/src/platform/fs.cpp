#include "corvane/platform/fs.hpp"

#include <system_error>

namespace corvane::platform {

bool create_dir_all(const std::filesystem::path& dir, FsError* err) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec) return true;
    if (std::filesystem::is_directory(dir)) return true;
    if (err) {
        err->not_found = ec == std::errc::no_such_file_or_directory;
        err->message = ec.message();
    }
    return false;
}

bool remove_dir_all(const std::filesystem::path& dir, FsError* err) {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(dir, ec);
    if (ec || !std::filesystem::exists(st)) {
        if (err) {
            err->not_found = true;
            err->message = ec ? ec.message() : "No such file or directory";
        }
        return false;
    }
    std::filesystem::remove_all(dir, ec);
    if (!ec) return true;
    if (err) {
        err->not_found = ec == std::errc::no_such_file_or_directory;
        err->message = ec.message();
    }
    return false;
}

}  // namespace corvane::platform
