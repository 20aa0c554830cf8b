#include "corvane_tools/visual/table_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::TableToolConfig> {
    using T = tools::TableToolConfig;
    static constexpr std::string_view name = "TableToolConfig";
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind),
        field("name", &T::name, kRequired),
        field("description", &T::description),
        field("parameters", &T::parameters),
        field("data_file", &T::data_file),
        field("data", &T::data),
        field("title", &T::title),
        field("columns", &T::columns),
        field("options", &T::options),
        field("summary", &T::summary),
        field("ui", &T::ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::TableToolConfig)

namespace corvane::tools {

Result<TableToolConfig, config::ConfigError> read_table_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<TableToolConfig>(text, file);
}

}  // namespace corvane::tools
