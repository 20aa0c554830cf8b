/*
 * Describes the fields of a browser tool's record and reads such a record from YAML text through
 * the shared read_tool_yaml.
 */
#include "corvane_tools/browser/browser_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::BrowserToolConfig> {
    using T = tools::BrowserToolConfig;
    static constexpr std::string_view name = "BrowserToolConfig";
    // A member belongs to this description only if it is listed here; name alone is marked as
    // required, so the others may be left out.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description),
        CORVANE_FIELD(steps),
        CORVANE_FIELD(script),
        CORVANE_FIELD(timeout_secs),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::BrowserToolConfig)

namespace corvane::tools {

Result<BrowserToolConfig, config::ConfigError> read_browser_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<BrowserToolConfig>(text, file);
}

}  // namespace corvane::tools
