#pragma once
// The path guard's two checks, shared by its opening of files and folders:
// by name (the path as given and as resolved) and by what was opened.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace corvane::platform::path_checks
