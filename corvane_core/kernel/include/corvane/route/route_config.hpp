#pragma once
// Custom HTTP routes: a script route answered by a script's handler(request),
// and a static route that serves files from a folder.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "corvane/config/describe.hpp"

namespace corvane::config {

// Who may call a route.
enum class RouteAuth : std::uint8_t { Public, Bearer, TokenEnv, User };

struct HttpRouteConfig {
    std::string name;
    std::string method = "GET";  // case-insensitive; "*" answers every method
    std::string path;
    std::string script;  // relative to the route file's folder
    RouteAuth auth = RouteAuth::Public;
    std::string token_env;  // for auth token_env
    std::uint64_t max_operations = 10000000;
    std::uint64_t timeout_ms = 30000;
    std::uint64_t max_body_bytes = 1048576;
    friend bool operator==(const HttpRouteConfig&, const HttpRouteConfig&) = default;
};

struct StaticRouteConfig {
    std::string name;
    std::string path;  // must end in "*rest"
    std::string dir;   // relative to the route file's folder
    std::optional<std::string> index;
    RouteAuth auth = RouteAuth::Public;
    std::uint64_t cache_ttl_secs = 0;
    std::map<std::string, std::string> mime;  // ".ext" -> Content-Type
    friend bool operator==(const StaticRouteConfig&, const StaticRouteConfig&) = default;
};

template <>
struct Describe<RouteAuth> {
    static constexpr std::string_view name = "RouteAuth";
    static constexpr std::array variants{
        named(RouteAuth::Public, "public"),
        named(RouteAuth::Bearer, "bearer"),
        named(RouteAuth::TokenEnv, "token_env"),
        named(RouteAuth::User, "user"),
    };
};

template <>
struct Describe<HttpRouteConfig> {
    using T = HttpRouteConfig;
    static constexpr std::string_view name = "HttpRouteConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name),
        CORVANE_FIELD(method),
        CORVANE_FIELD(path),
        CORVANE_FIELD(script),
        CORVANE_FIELD(auth),
        CORVANE_FIELD(token_env),
        CORVANE_FIELD(max_operations),
        CORVANE_FIELD(timeout_ms),
        CORVANE_FIELD(max_body_bytes),
    };
};

template <>
struct Describe<StaticRouteConfig> {
    using T = StaticRouteConfig;
    static constexpr std::string_view name = "StaticRouteConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name),
        CORVANE_FIELD(path),
        CORVANE_FIELD(dir),
        CORVANE_FIELD(index),
        CORVANE_FIELD(auth),
        CORVANE_FIELD(cache_ttl_secs),
        CORVANE_FIELD(mime),
    };
};

}  // namespace corvane::config
