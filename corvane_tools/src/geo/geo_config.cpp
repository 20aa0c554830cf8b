/*
 * Describes which GeoConfig members take part in configuration reading and turns the YAML text of
 * a geo tool into that record. The namespaces are closed and reopened because a specialisation of
 * Describe has to be declared in a namespace that encloses the template.
 */
#include "corvane_tools/geo/geo_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::GeoConfig> {
    using T = tools::GeoConfig;
    static constexpr std::string_view name = "GeoConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name),
        CORVANE_FIELD(description),
        CORVANE_FIELD(operation),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(nominatim_url),
        CORVANE_FIELD(overpass_url),
        CORVANE_FIELD(user_agent),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::GeoConfig)

namespace corvane::tools {

Result<GeoConfig, config::ConfigError> read_geo_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<GeoConfig>(text, file);
}

}  // namespace corvane::tools
