#include "corvane_tools/json_tool/json_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::SearchSpec> {
    using T = tools::SearchSpec;
    static constexpr std::string_view name = "SearchSpec";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(paths),
        CORVANE_FIELD(field),
        CORVANE_FIELD(query_param),
        CORVANE_FIELD(mode),
        CORVANE_FIELD(case_sensitive),
        CORVANE_FIELD(limit).expecting("usize"),
        CORVANE_FIELD(dedupe_by),
        CORVANE_FIELD(source_field),
    };
};

template <>
struct Describe<tools::JsonToolConfig> {
    using T = tools::JsonToolConfig;
    static constexpr std::string_view name = "JsonToolConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description, kRequired),
        CORVANE_FIELD(parameters, kRequired),
        CORVANE_FIELD(data_file),
        CORVANE_FIELD(data),
        CORVANE_FIELD(search),
        CORVANE_FIELD(computed),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::SearchSpec)
CORVANE_CONFIG_RECORD_DEFINE(tools::JsonToolConfig)

namespace corvane::tools {

Result<JsonToolConfig, config::ConfigError> read_json_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<JsonToolConfig>(text, file);
}

}  // namespace corvane::tools
