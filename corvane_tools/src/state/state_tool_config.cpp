#include "corvane_tools/state/state_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<ValueFilter> {
    using T = ValueFilter;
    static constexpr std::string_view name = "ValueFilter";
    static constexpr auto fields = std::tuple{
        field("path", &T::path, kRequired | kAlwaysSet),
        field("op", &T::op, kRequired),
        field("value", &T::value, kRequired),
    };
};

template <>
struct Describe<tools::StateToolConfig> {
    using T = tools::StateToolConfig;
    static constexpr std::string_view name = "StateToolConfig";
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind),
        field("name", &T::name, kRequired),
        field("description", &T::description, kRequired),
        field("op", &T::op, kRequired),
        field("scope", &T::scope, kRequired),
        field("key", &T::key, kRequired),
        field("key_param", &T::key_param),
        field("default", &T::default_value),
        field("ttl_secs", &T::ttl_secs),
        field("limit", &T::limit),
        field("offset", &T::offset),
        field("filter", &T::filter),
        field("parameters", &T::parameters),
        field("ui", &T::ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(ValueFilter)
CORVANE_CONFIG_RECORD_DEFINE(tools::StateToolConfig)

namespace corvane::tools {

Result<StateToolConfig, config::ConfigError> read_state_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<StateToolConfig>(text, file);
}

}  // namespace corvane::tools
