#include "corvane_tools/vk/vk_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::VkToolConfig> {
    using T = tools::VkToolConfig;
    static constexpr std::string_view name = "VkToolConfig";
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind),
        field("name", &T::name, kRequired),
        field("description", &T::description),
        field("token_env", &T::token_env),
        field("service_token_env", &T::service_token_env),
        field("api_version", &T::api_version),
        field("owner_id", &T::owner_id, kRangeAsType),
        field("parameters", &T::parameters),
        field("ui", &T::ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::VkToolConfig)

namespace corvane::tools {

Result<VkToolConfig, config::ConfigError> read_vk_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<VkToolConfig>(text, file);
}

}  // namespace corvane::tools
