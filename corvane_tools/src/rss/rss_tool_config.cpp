/*
 * Lists the fields of the RSS tool's config record and reads such a record from the text of a tool
 * file.
 */
#include "corvane_tools/rss/rss_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::RssToolConfig> {
    using T = tools::RssToolConfig;
    static constexpr std::string_view name = "RssToolConfig";
    // Neither feeds nor url is marked as required, since a tool works from one or the other:
    // RssTool::execute uses url when it is present.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description, kRequired),
        CORVANE_FIELD(parameters, kRequired),
        CORVANE_FIELD(feeds),
        CORVANE_FIELD(url),
        CORVANE_FIELD(max_items).expecting("usize"),
    };
};

}  // namespace corvane::config

// Must stay below the Describe specialisation it relies on.
CORVANE_CONFIG_RECORD_DEFINE(tools::RssToolConfig)

namespace corvane::tools {

Result<RssToolConfig, config::ConfigError> read_rss_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<RssToolConfig>(text, file);
}

}  // namespace corvane::tools
