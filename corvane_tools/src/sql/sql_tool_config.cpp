#include "corvane_tools/sql/sql_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::SqlToolConfig> {
    using T = tools::SqlToolConfig;
    static constexpr std::string_view name = "SqlToolConfig";
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind),
        field("name", &T::name, kRequired),
        field("description", &T::description),
        field("dialect", &T::dialect, kRequired),
        field("url_env", &T::url_env),
        field("url", &T::url),  // written with its password masked
        field("operation", &T::operation),
        field("init", &T::init),
        field("parameters", &T::parameters),
        field("ui", &T::ui),
        field("readonly", &T::readonly),
        field("limit", &T::limit).expecting("usize"),
        field("max_rows", &T::max_rows).expecting("usize"),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::SqlToolConfig)

namespace corvane::tools {

Result<SqlToolConfig, config::ConfigError> read_sql_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<SqlToolConfig>(text, file);
}

}  // namespace corvane::tools
