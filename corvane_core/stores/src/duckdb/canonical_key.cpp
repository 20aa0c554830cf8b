#include "corvane/duckdb/canonical_key.hpp"

#include <filesystem>
#include <optional>
#include <vector>

#include "corvane/platform/fs.hpp"

namespace corvane::duckdb {

std::string canonical_key(std::string_view path) {
    namespace fs = std::filesystem;
    const fs::path written{std::string(path)};

    // The components, without "." (a leading one stays, so that "./x" has a
    // parent) and without the empty element a trailing separator leaves.
    std::vector<fs::path> parts;
    for (const auto& part : written) {
        if (part.empty()) continue;
        if (part == "." && !parts.empty()) continue;
        parts.push_back(part);
    }
    if (parts.size() < 2) return std::string(path);  // no directory part

    const fs::path& last = parts.back();
    std::optional<fs::path> file_name;
    if (last != "." && last != ".." && !last.has_root_path()) file_name = last;

    fs::path parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
    fs::path dir = platform::canonical_path(parent).value_or(parent);
    return (file_name ? dir / *file_name : dir).generic_string();
}

}  // namespace corvane::duckdb
