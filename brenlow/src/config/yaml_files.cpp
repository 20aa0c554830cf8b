/*
 * Lists the regular files of one directory that have a YAML extension, sorted by path; a directory
 * that cannot be opened gives an empty list.
 */
#include "brenlow/config/yaml_files.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace brenlow::config {
namespace {

// Case-sensitive, and a name's leading dot does not start an extension: `a.yml` passes, `.yaml`
// and `a.YAML` do not.
bool has_yaml_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    return ext == "yaml" || ext == "yml";
}

}  // namespace

std::vector<std::filesystem::path> list_yaml_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return files;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        if (!has_yaml_extension(entry.path().filename().string())) continue;
        std::error_code kind_ec;
        // An entry whose type cannot be read is skipped and the walk goes on.
        if (!entry.is_regular_file(kind_ec) || kind_ec) continue;
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace brenlow::config
