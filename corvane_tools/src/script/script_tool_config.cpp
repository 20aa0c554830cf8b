#include "corvane_tools/script/script_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::ScriptToolConfig> {
    using T = tools::ScriptToolConfig;
    static constexpr std::string_view name = "ScriptToolConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name),
        CORVANE_FIELD(description),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(script),
        CORVANE_FIELD(ui),
        CORVANE_FIELD(max_operations),
        CORVANE_FIELD(warnings),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::ScriptToolConfig)

namespace corvane::tools {

Result<ScriptToolConfig, config::ConfigError> read_script_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<ScriptToolConfig>(text, file);
}

}  // namespace corvane::tools
