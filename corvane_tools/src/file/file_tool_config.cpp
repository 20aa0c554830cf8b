/*
 * Describes the YAML keys of a FileToolConfig record to the config reader and parses such a record
 * from text.
 */
#include "corvane_tools/file/file_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::FileToolConfig> {
    using T = tools::FileToolConfig;
    static constexpr std::string_view name = "FileToolConfig";
    // Only name carries kRequired. An absent allowed_directories has a meaning of its own:
    // read_permitted in file_tool.cpp then uses the general file rules unchanged.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(max_bytes).expecting("usize"),
        CORVANE_FIELD(allowed_directories),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::FileToolConfig)

namespace corvane::tools {

Result<FileToolConfig, config::ConfigError> read_file_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<FileToolConfig>(text, file);
}

}  // namespace corvane::tools
