/*
 * Lists the fields of the table tool's configuration record, which has `title`, `columns` and
 * `options` beyond those of the chart tool, and reads such a record from tool file text.
 */
#include "corvane_tools/visual/table_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::TableToolConfig> {
    using T = tools::TableToolConfig;
    static constexpr std::string_view name = "TableToolConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(data_file),
        CORVANE_FIELD(data),
        CORVANE_FIELD(title),
        CORVANE_FIELD(columns),
        CORVANE_FIELD(options),
        CORVANE_FIELD(summary),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::TableToolConfig)

namespace corvane::tools {

// Handed to the table parser as a template argument and registered as the kind's `read`, so its
// signature must fit both.
Result<TableToolConfig, config::ConfigError> read_table_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<TableToolConfig>(text, file);
}

}  // namespace corvane::tools
