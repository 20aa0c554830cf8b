#pragma once
// Route files compiled into routes: a script route (kind "http_route") runs
// `handler(request)` of its script, a static route (kind "static_route")
// serves a folder. Compiled routes never change; a reload compiles new ones.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/route/path_pattern.hpp"
#include "corvane/route/route_config.hpp"
#include "corvane/route/static_route.hpp"
#include "corvane/script_engine/script.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::route {

struct HttpRoute {
    script_engine::Script script;  // compiled once, when the file is loaded
    std::string name;
    std::string method;  // as configured
    std::string path;    // the pattern as configured
    PathPattern pattern;
    config::RouteAuth auth = config::RouteAuth::Public;
    std::optional<std::string> token_env;
    std::uint64_t timeout_ms = 30000;
    std::uint64_t max_body_bytes = 1048576;
    Json document;  // the whole route file, unknown keys included
};

struct LoadedRoute {
    std::variant<HttpRoute, StaticRoute> route;

    const std::string& name() const;
    const std::string& path() const;
    const PathPattern& pattern() const;
    config::RouteAuth auth() const;
    const HttpRoute* http() const { return std::get_if<HttpRoute>(&route); }
    const StaticRoute* static_files() const { return std::get_if<StaticRoute>(&route); }
};

// What reading one route file gave.
struct Unrecognized {};
struct LoadFailed {
    std::string error;
};
using RouteLoadResult = std::variant<HttpRoute, StaticRoute, Unrecognized, LoadFailed>;

// Reads the file and tries the script-route compiler, then the static one.
RouteLoadResult load_route_file(const std::filesystem::path& path);

// Nothing when the text is no route file of that kind; an error text when it
// is one that cannot be compiled. Paths in the file are relative to the
// folder of `route_file`. A script route's script is read and compiled here.
Result<std::optional<HttpRoute>, std::string> compile_http_route(std::string_view text,
                                                                 const std::filesystem::path& route_file);
Result<std::optional<StaticRoute>, std::string> compile_static_route(std::string_view text,
                                                                     const std::filesystem::path& route_file);

// "GET" for a static route, the configured method for a script route.
const std::string& route_method(const LoadedRoute& route);

// The route's parameters when it answers this method and path.
std::optional<ParamMap> match_route(const LoadedRoute& route, std::string_view method, std::string_view path);

}  // namespace corvane::route
