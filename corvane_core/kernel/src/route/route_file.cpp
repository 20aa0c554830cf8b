/*
 * Reads a route file's YAML into a typed config plus the raw document. The document is parsed
 * first to find its kind, and the same text is then read again as that kind's config. A document
 * that claims no known kind gives an empty result, not an error.
 */
#include "corvane/route/route_file.hpp"

#include "corvane/config/config_yaml.hpp"
#include "corvane/config/readers.hpp"

namespace corvane::config {

std::optional<RouteKind> claim_route_kind(const Json& document) {
    if (!document.is_object()) return std::nullopt;
    auto it = document.find("kind");
    if (it == document.end() || !it->is_string()) return std::nullopt;
    return from_text<RouteKind>(it->get_ref<const std::string&>());
}

Result<std::optional<RouteFile>, ConfigError> read_route_file(std::string_view text, std::string_view file) {
    auto document = config_yaml::parse_document(text, file);
    if (!document) return Err{std::move(document.error())};
    const auto kind = claim_route_kind(*document);
    if (!kind) return std::optional<RouteFile>{};
    if (*kind == RouteKind::HttpRoute) {
        auto config = read_yaml_text<HttpRouteConfig>(text, file);
        if (!config) return Err{std::move(config.error())};
        return std::optional<RouteFile>(RouteFile{std::move(*document), RouteConfig(std::move(*config))});
    }
    // Whatever is not HttpRoute is read as a static route, so a new RouteKind needs its own branch
    // above.
    auto config = read_yaml_text<StaticRouteConfig>(text, file);
    if (!config) return Err{std::move(config.error())};
    return std::optional<RouteFile>(RouteFile{std::move(*document), RouteConfig(std::move(*config))});
}

}  // namespace corvane::config
