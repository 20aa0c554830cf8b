#include "corvane_tools/sql/sql_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::SqlToolConfig> {
    using T = tools::SqlToolConfig;
    static constexpr std::string_view name = "SqlToolConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description),
        CORVANE_FIELD(dialect, kRequired),
        CORVANE_FIELD(url_env),
        CORVANE_FIELD(url),  // written with its password masked
        CORVANE_FIELD(operation),
        CORVANE_FIELD(init),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(ui),
        CORVANE_FIELD(readonly),
        CORVANE_FIELD(limit).expecting("usize"),
        CORVANE_FIELD(max_rows).expecting("usize"),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::SqlToolConfig)

namespace corvane::tools {

Result<SqlToolConfig, config::ConfigError> read_sql_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<SqlToolConfig>(text, file);
}

}  // namespace corvane::tools
