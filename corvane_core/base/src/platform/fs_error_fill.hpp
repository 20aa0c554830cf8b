#pragma once
// A caller's FsError filled from what a file operation reported.
#include <system_error>

#include "corvane/platform/fs.hpp"

namespace corvane::platform::detail {

inline void fill_fs_error(FsError* err, const std::error_code& ec) {
    if (!err) return;
    err->not_found = ec == std::errc::no_such_file_or_directory;
    err->code = ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : 0;
    err->message = ec.message();
}

inline void fill_errno(FsError* err, int code) { fill_fs_error(err, std::error_code(code, std::generic_category())); }

}  // namespace corvane::platform::detail
