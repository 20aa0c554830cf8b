#pragma once
// The geographic tool's file (kind "geo_tool"): place search and distances
// over a Nominatim and an Overpass service. No key is required.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/tool_file/ui_config.hpp"

namespace corvane::tools {

inline constexpr std::string_view kDefaultNominatimUrl = "https://nominatim.openstreetmap.org/search";
inline constexpr std::string_view kDefaultOverpassUrl = "https://maps.mail.ru/osm/tools/overpass/api/interpreter";

enum class GeoOperation : std::uint8_t { Locate, Places, Distance };

struct GeoConfig {
    std::string kind = "geo_tool";
    std::string name;  // blank: offered as "geo_tool"
    std::string description;
    std::optional<GeoOperation> operation;
    Json parameters;  // null: the built-in schema of `operation`
    std::string nominatim_url = std::string(kDefaultNominatimUrl);
    std::string overpass_url = std::string(kDefaultOverpassUrl);
    std::string user_agent = "corvane/1.0 (geo tool)";
    std::optional<GeoUiConfig> ui;

    friend bool operator==(const GeoConfig&, const GeoConfig&) = default;
};

Result<GeoConfig, config::ConfigError> read_geo_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {

template <>
struct Describe<tools::GeoOperation> {
    static constexpr std::string_view name = "GeoOperation";
    static constexpr std::array variants{
        named(tools::GeoOperation::Locate, "locate"),
        named(tools::GeoOperation::Places, "places"),
        named(tools::GeoOperation::Distance, "distance"),
    };
};

CORVANE_CONFIG_RECORD(tools::GeoConfig);
}  // namespace corvane::config
