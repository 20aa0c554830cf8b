/*
 * Describes the YAML keys of a DuckDbToolConfig record to the config reader, and parses a record
 * from text through the shared read_tool_yaml template. The file name is passed along with the
 * text.
 */
#include "corvane_tools/duckdb/duckdb_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::DuckDbToolConfig> {
    using T = tools::DuckDbToolConfig;
    static constexpr std::string_view name = "DuckDbToolConfig";
    // Only name and path carry kRequired. That a given value is not blank is a separate check,
    // made by parse_config in duckdb_tool.cpp, so both places matter when a key becomes mandatory.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description),
        CORVANE_FIELD(path, kRequired),
        CORVANE_FIELD(operation),
        CORVANE_FIELD(init),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(ui),
        CORVANE_FIELD(readonly),
        CORVANE_FIELD(limit).expecting("usize"),
        CORVANE_FIELD(max_rows).expecting("usize"),
        CORVANE_FIELD(allowed_directories),
        CORVANE_FIELD(timeout_secs),
        CORVANE_FIELD(memory_limit_mb),
        CORVANE_FIELD(threads),
        CORVANE_FIELD(idle_secs),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::DuckDbToolConfig)

namespace corvane::tools {

Result<DuckDbToolConfig, config::ConfigError> read_duckdb_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<DuckDbToolConfig>(text, file);
}

}  // namespace corvane::tools
