#include "corvane_tools/duckdb/duckdb_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::DuckDbToolConfig> {
    using T = tools::DuckDbToolConfig;
    static constexpr std::string_view name = "DuckDbToolConfig";
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind),
        field("name", &T::name, kRequired),
        field("description", &T::description),
        field("path", &T::path, kRequired),
        field("operation", &T::operation),
        field("init", &T::init),
        field("parameters", &T::parameters),
        field("ui", &T::ui),
        field("readonly", &T::readonly),
        field("limit", &T::limit).expecting("usize"),
        field("max_rows", &T::max_rows).expecting("usize"),
        field("allowed_directories", &T::allowed_directories),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::DuckDbToolConfig)

namespace corvane::tools {

Result<DuckDbToolConfig, config::ConfigError> read_duckdb_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<DuckDbToolConfig>(text, file);
}

}  // namespace corvane::tools
