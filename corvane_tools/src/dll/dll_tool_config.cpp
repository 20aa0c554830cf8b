/*
 * Describes the YAML keys of a DllToolConfig record to the config reader and gives the one call
 * that parses such a record from text. No key carries kRequired in this table, unlike the name of
 * the other tool records.
 */
#include "corvane_tools/dll/dll_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::DllToolConfig> {
    using T = tools::DllToolConfig;
    static constexpr std::string_view name = "DllToolConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name),
        CORVANE_FIELD(path),
        CORVANE_FIELD(config),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::DllToolConfig)

namespace corvane::tools {

Result<DllToolConfig, config::ConfigError> read_dll_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<DllToolConfig>(text, file);
}

}  // namespace corvane::tools
