#pragma once
// Route files: one YAML document whose `kind`, "http_route" or
// "static_route", selects the route structure.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "corvane/config/describe.hpp"
#include "corvane/config/error.hpp"
#include "corvane/route/route_config.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::config {

enum class RouteKind : std::uint8_t { HttpRoute, StaticRoute };

template <>
struct Describe<RouteKind> {
    static constexpr std::string_view name = "RouteKind";
    static constexpr std::array variants{
        named(RouteKind::HttpRoute, "http_route"),
        named(RouteKind::StaticRoute, "static_route"),
    };
};

// Alternatives in RouteKind order.
using RouteConfig = std::variant<HttpRouteConfig, StaticRouteConfig>;

struct RouteFile {
    Json document;
    RouteConfig config;
    RouteKind kind() const { return static_cast<RouteKind>(config.index()); }
};

// The kind of a parsed route file: `kind` must be exactly one of the two texts.
std::optional<RouteKind> claim_route_kind(const Json& document);

// Parses the text, selects the kind and reads its structure from the same
// text. Nothing: the file is no route file (no `kind`, or another one).
Result<std::optional<RouteFile>, ConfigError> read_route_file(std::string_view text, std::string_view file = {});

}  // namespace corvane::config
