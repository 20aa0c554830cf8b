#pragma once
// Serving files of one folder under a route's path prefix: mapping the rest
// of the path to a file that stays inside the folder, and its content type.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/platform/path_guard.hpp"
#include "corvane/route/path_pattern.hpp"
#include "corvane/route/route_config.hpp"

namespace corvane::route {

// A compiled route file of kind "static_route".
struct StaticRoute {
    std::string name;
    std::string path;     // the pattern as configured (ends in "*rest")
    PathPattern pattern;
    std::filesystem::path dir;           // already resolved against the route file's folder
    std::optional<std::string> index;    // file served for a folder
    config::RouteAuth auth = config::RouteAuth::Public;
    std::uint64_t cache_ttl_secs = 0;    // 0: no cache-control header
    std::map<std::string, std::string> mime;  // "." + extension -> content type
};

struct StaticFile {
    std::string content_type;
    std::string bytes;
};

// True when the name is empty or begins with ".".
bool is_hidden_name(std::string_view name);

// The content type of a file: the route's `mime` by ".ext", else the built-in table,
// else "application/octet-stream".
std::string content_type_for(const std::filesystem::path& path, const std::map<std::string, std::string>& mime);

// The file that `rest` (percent-decoded) names below the route's folder,
// opened through the path gate (static_route_rules) when it is asked for;
// nothing for anything that is missing, hidden, not a regular file, outside
// the folder once links are followed or one of the server's own files, and
// for a rest holding a NUL or any other control character.
std::optional<StaticFile> resolve_static_file(const StaticRoute& route, std::string_view rest);

// The gate's rules for the files of a route's folder: only below it, never a
// file the server keeps from tools (its stores, logs, secrets, `data/`).
platform::PathRules static_route_rules(const std::filesystem::path& dir);

}  // namespace corvane::route
