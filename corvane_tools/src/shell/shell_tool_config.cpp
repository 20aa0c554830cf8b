#include "corvane_tools/shell/shell_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::ShellToolConfig> {
    using T = tools::ShellToolConfig;
    static constexpr std::string_view name = "ShellToolConfig";
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind),
        field("name", &T::name, kRequired),
        field("description", &T::description),
        field("command", &T::command, kRequired),
        field("args", &T::args),
        field("cwd", &T::cwd),
        field("env", &T::env),
        field("timeout_secs", &T::timeout_secs),
        field("stdin", &T::stdin),
        field("capture", &T::capture),
        field("parse_json", &T::parse_json),
        field("parameters", &T::parameters),
        field("ui", &T::ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::ShellToolConfig)

namespace corvane::tools {

Result<ShellToolConfig, config::ConfigError> read_shell_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<ShellToolConfig>(text, file);
}

}  // namespace corvane::tools
