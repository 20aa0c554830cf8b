/*
 * Loads a route file from disk into an HTTP route or a static route, and answers questions about a
 * loaded route whichever kind it is. load_route_file reads the text once and offers it to
 * compile_http_route, then to compile_static_route; a compile step yields a route, nothing when
 * the file is of another kind, or an error that ends the load. Relative script and folder paths
 * are resolved through beside, against the route file. The accessors and match_route then work on
 * the finished variant.
 */
#include "corvane/route/loaded_route.hpp"

#include "corvane/config/text_file.hpp"
#include "corvane/route/route_file.hpp"
#include "corvane/util/text.hpp"

namespace corvane::route {
namespace {

// Lives for the whole program because route_method hands out a reference to it.
const std::string kGet = "GET";

// The route file's config of kind K; nothing for a file of another kind.
template <class Config>
Result<std::optional<std::pair<Config, Json>>, std::string> read_kind(std::string_view text,
                                                                      config::RouteKind kind) {
    auto read = config::read_route_file(text);
    if (!read) return Err{read.error().text()};
    // Nothing here is not a failure: it tells load_route_file to try the next kind. The kind test
    // must also precede std::get, which throws when the variant holds the other config.
    if (!*read || (*read)->kind() != kind) return std::optional<std::pair<Config, Json>>{};
    auto& file = **read;
    return std::optional<std::pair<Config, Json>>(
        std::pair<Config, Json>(std::get<Config>(std::move(file.config)), std::move(file.document)));
}

// The configured name, or the route file's stem when the name is blank.
std::string route_name(const std::string& configured, const std::filesystem::path& route_file,
                       std::string_view fallback) {
    if (!util::is_blank(configured)) return configured;
    return config::file_stem_or(route_file.string(), fallback);
}

std::filesystem::path beside(const std::filesystem::path& route_file, const std::string& path) {
    return config::path_beside_file(route_file.string(), path);
}

}  // namespace

const std::string& LoadedRoute::name() const {
    // The spelled-out reference return type matters in these visitors: without it the lambda would
    // return a copy, and the accessor a dangling reference. The result is valid as long as this
    // LoadedRoute is neither changed nor destroyed.
    return std::visit([](const auto& r) -> const std::string& { return r.name; }, route);
}
const std::string& LoadedRoute::path() const {
    return std::visit([](const auto& r) -> const std::string& { return r.path; }, route);
}
const PathPattern& LoadedRoute::pattern() const {
    return std::visit([](const auto& r) -> const PathPattern& { return r.pattern; }, route);
}
config::RouteAuth LoadedRoute::auth() const {
    return std::visit([](const auto& r) { return r.auth; }, route);
}

Result<std::optional<HttpRoute>, std::string> compile_http_route(std::string_view text,
                                                                 const std::filesystem::path& route_file) {
    auto read = read_kind<config::HttpRouteConfig>(text, config::RouteKind::HttpRoute);
    if (!read) return Err{std::move(read.error())};
    if (!*read) return std::optional<HttpRoute>{};
    // These names refer into read, so the moves at the end empty the config held there; checks and
    // messages that use cfg must run before them.
    auto& [cfg, document] = **read;
    // A separate copy, used in the error texts and stored as the route's name.
    const std::string name = route_name(cfg.name, route_file, "http_route");
    if (util::is_blank(cfg.path)) return Err{"http_route '" + name + "': 'path' is required"};
    if (util::is_blank(cfg.script)) return Err{"http_route '" + name + "': 'script' path is required"};
    // The path is compiled before the script, so a bad pattern is reported without compiling the
    // script.
    auto pattern = compile_path(cfg.path);
    if (!pattern) return Err{"http_route '" + name + "': " + pattern.error()};
    auto script = script_engine::Script::compile(beside(route_file, cfg.script), cfg.max_operations);
    if (!script) return Err{"http_route '" + name + "': " + script.error()};
    // Checked at load so that a missing function fails here and not at the first request. The name
    // must agree with kHandler, which call_handler uses.
    if (!script->has_fn("handler")) return Err{"http_route '" + name + "': script does not define handler(request)"};
    std::optional<std::string> token_env;
    // An empty setting is stored as no value, so later code has one way to see that none was
    // given.
    if (!cfg.token_env.empty()) token_env = cfg.token_env;
    // The values are positional and must follow the order of HttpRoute's fields. The parsed
    // document is kept along with the compiled parts.
    return std::optional<HttpRoute>(HttpRoute{std::move(*script), name, std::move(cfg.method), std::move(cfg.path),
                                              std::move(*pattern), cfg.auth, std::move(token_env), cfg.timeout_ms,
                                              cfg.max_body_bytes, std::move(document)});
}

Result<std::optional<StaticRoute>, std::string> compile_static_route(std::string_view text,
                                                                     const std::filesystem::path& route_file) {
    auto read = read_kind<config::StaticRouteConfig>(text, config::RouteKind::StaticRoute);
    if (!read) return Err{std::move(read.error())};
    if (!*read) return std::optional<StaticRoute>{};
    auto& cfg = (*read)->first;
    const std::string name = route_name(cfg.name, route_file, "static_route");
    if (util::is_blank(cfg.path)) return Err{"static_route '" + name + "': 'path' is required"};
    if (util::is_blank(cfg.dir)) return Err{"static_route '" + name + "': 'dir' is required"};
    auto pattern = compile_path(cfg.path);
    if (!pattern) return Err{"static_route '" + name + "': " + pattern.error()};
    if (!cfg.path.ends_with("*rest"))
        return Err{"static_route '" + name + "': path must end in '*rest' (got '" + cfg.path + "')"};
    StaticRoute route;
    route.name = name;
    route.path = std::move(cfg.path);
    route.pattern = std::move(*pattern);
    route.dir = beside(route_file, cfg.dir);
    route.index = std::move(cfg.index);
    route.auth = cfg.auth;
    route.cache_ttl_secs = cfg.cache_ttl_secs;
    route.mime = std::move(cfg.mime);
    return std::optional<StaticRoute>(std::move(route));
}

// Gives a route, Unrecognized when neither kind claims the file, or LoadFailed with a message.
RouteLoadResult load_route_file(const std::filesystem::path& path) {
    auto text = config::read_text_file(path);
    if (!text) return LoadFailed{text.error().message};
    auto http = compile_http_route(*text, path);
    // A static route with a bad config already fails here, since read_route_file reads the config
    // of whichever kind the file claims before read_kind compares kinds.
    if (!http) return LoadFailed{std::move(http.error())};
    if (*http) return std::move(**http);
    auto files = compile_static_route(*text, path);
    if (!files) return LoadFailed{std::move(files.error())};
    if (*files) return std::move(**files);
    return Unrecognized{};
}

const std::string& route_method(const LoadedRoute& route) {
    // http() is null for a static route, which therefore answers as GET and, through
    // method_matches, HEAD.
    if (const auto* http = route.http()) return http->method;
    return kGet;
}

std::optional<ParamMap> match_route(const LoadedRoute& route, std::string_view method, std::string_view path) {
    // The cheap method test goes first and spares splitting the path. An empty result covers both
    // a wrong method and a wrong path.
    if (!method_matches(route_method(route), method)) return std::nullopt;
    return match_path(route.pattern(), path);
}

}  // namespace corvane::route
