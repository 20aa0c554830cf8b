/*
 * Maps a state tool's YAML text to a StateToolConfig through tables that tie config keys to
 * members. The tables are explicit specializations of Describe and stand before the record macros
 * and the reader, because C++ wants a specialization declared before a use that would instantiate
 * it. The reading itself is left to the shared YAML reader.
 */
#include "corvane_tools/state/state_tool_config.hpp"

#include "corvane/config/boxed.hpp"
#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<ValueFilter> {
    using T = ValueFilter;
    static constexpr std::string_view name = "ValueFilter";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(path, kRequired | kAlwaysSet),
        CORVANE_FIELD(op, kRequired),
        CORVANE_FIELD(value, kRequired),
    };
};

template <>
struct Describe<tools::StateToolConfig> {
    using T = tools::StateToolConfig;
    static constexpr std::string_view name = "StateToolConfig";
    // This table marks op and scope as required but does not limit their values; the state tool's
    // parse_config does that. key is required even for the op `keys`, whose store call takes no
    // key.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description, kRequired),
        CORVANE_FIELD(op, kRequired),
        CORVANE_FIELD(scope, kRequired),
        CORVANE_FIELD(key, kRequired),
        CORVANE_FIELD(key_param),
        field("default", &T::default_value),
        CORVANE_FIELD(ttl_secs),
        CORVANE_FIELD(limit),
        CORVANE_FIELD(offset),
        CORVANE_FIELD(filter),
        CORVANE_FIELD(parameters),
        CORVANE_FIELD(ui),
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
