#include "corvane_tools/shell/shell_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::ShellToolConfig> {
    using T = tools::ShellToolConfig;
    static constexpr std::string_view name = "ShellToolConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description),
        CORVANE_FIELD(command, kRequired),
        CORVANE_FIELD(args),
        CORVANE_FIELD(cwd),
        CORVANE_FIELD(env),
        CORVANE_FIELD(timeout_secs),
        CORVANE_FIELD(stdin),
        CORVANE_FIELD(capture),
        CORVANE_FIELD(parse_json),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::ShellToolConfig)

namespace corvane::tools {

Result<ShellToolConfig, config::ConfigError> read_shell_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<ShellToolConfig>(text, file);
}

}  // namespace corvane::tools
