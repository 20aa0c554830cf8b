#include "corvane_tools/geo/geo_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::GeoConfig> {
    using T = tools::GeoConfig;
    static constexpr std::string_view name = "GeoConfig";
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind),
        field("name", &T::name),
        field("description", &T::description),
        field("operation", &T::operation),
        field("parameters", &T::parameters),
        field("nominatim_url", &T::nominatim_url),
        field("overpass_url", &T::overpass_url),
        field("user_agent", &T::user_agent),
        field("ui", &T::ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::GeoConfig)

namespace corvane::tools {

Result<GeoConfig, config::ConfigError> read_geo_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<GeoConfig>(text, file);
}

}  // namespace corvane::tools
