/*
 * Lists the fields of VkToolConfig for the config reader and gives the parse function that
 * parse_config and the tool's kind share.
 */
#include "corvane_tools/vk/vk_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::VkToolConfig> {
    using T = tools::VkToolConfig;
    static constexpr std::string_view name = "VkToolConfig";
    // Only name is marked required; the other fields may be left out of the file.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description),
        CORVANE_FIELD(token_env),
        CORVANE_FIELD(service_token_env),
        CORVANE_FIELD(api_version),
        CORVANE_FIELD(owner_id, kRangeAsType),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::VkToolConfig)

namespace corvane::tools {

// Adds no checks of its own; parse_config rejects a blank name afterwards.
Result<VkToolConfig, config::ConfigError> read_vk_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<VkToolConfig>(text, file);
}

}  // namespace corvane::tools
