#pragma once
// Joining a bare file name to a session's scratch directory: the name may
// not be empty and may hold no "/", no "\" and no ".." anywhere, so a name
// from a model cannot leave the directory.
#include <filesystem>
#include <string>
#include <string_view>

#include "corvane/util/result.hpp"

namespace corvane::tools::tessfold {

// The directory joined with the name, or "invalid temp file name: " and the
// name quoted. No file-system access.
Result<std::filesystem::path, std::string> safe_join(const std::filesystem::path& dir, std::string_view name);

}  // namespace corvane::tools::tessfold
