#pragma once
// Listing a configuration folder that holds one YAML document per file.
#include <filesystem>
#include <vector>

namespace brenlow::config {

// The regular files directly inside `dir` (links followed; sub-folders are
// never listed, whatever their name) whose extension is exactly "yaml" or
// "yml" (lower case; a name whose only dot is its first character has no
// extension), sorted by path, byte by byte. A folder that is missing or
// cannot be read gives an empty list, and unreadable entries are skipped;
// nothing is logged.
std::vector<std::filesystem::path> list_yaml_files(const std::filesystem::path& dir);

}  // namespace brenlow::config
