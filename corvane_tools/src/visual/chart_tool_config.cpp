/*
 * Lists the fields of the chart tool's configuration record, of which `name` alone is marked
 * required, and reads such a record from tool file text through the shared YAML reader.
 */
#include "corvane_tools/visual/chart_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::ChartToolConfig> {
    using T = tools::ChartToolConfig;
    static constexpr std::string_view name = "ChartToolConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(data_file),
        CORVANE_FIELD(data),
        CORVANE_FIELD(summary),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::ChartToolConfig)

namespace corvane::tools {

// Also a template argument of the chart parser and the `read` entry of the kind's registration, so
// its signature must fit both.
Result<ChartToolConfig, config::ConfigError> read_chart_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<ChartToolConfig>(text, file);
}

}  // namespace corvane::tools
