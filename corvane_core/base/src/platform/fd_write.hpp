#pragma once
// Writing a whole buffer to an open file descriptor.
#include <cstddef>
#include <optional>
#include <string_view>

#include "corvane/platform/fs.hpp"

namespace corvane::platform::detail {

// Writes all of `data` at the offset `at`, or where the descriptor's
// position is (the end, for a file opened for appending) when `at` is
// nothing; a failure fills `err`.
bool write_all(int fd, std::string_view data, std::optional<std::size_t> at, FsError* err);

}  // namespace corvane::platform::detail
