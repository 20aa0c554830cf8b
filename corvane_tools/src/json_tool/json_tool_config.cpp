#include "corvane_tools/json_tool/json_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::SearchSpec> {
    using T = tools::SearchSpec;
    static constexpr std::string_view name = "SearchSpec";
    static constexpr auto fields = std::tuple{
        field("paths", &T::paths),
        field("field", &T::field),
        field("query_param", &T::query_param),
        field("mode", &T::mode),
        field("case_sensitive", &T::case_sensitive),
        field("limit", &T::limit).expecting("usize"),
        field("dedupe_by", &T::dedupe_by),
        field("source_field", &T::source_field),
    };
};

template <>
struct Describe<tools::JsonToolConfig> {
    using T = tools::JsonToolConfig;
    static constexpr std::string_view name = "JsonToolConfig";
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind),
        field("name", &T::name, kRequired),
        field("description", &T::description, kRequired),
        field("parameters", &T::parameters, kRequired),
        field("data_file", &T::data_file),
        field("data", &T::data),
        field("search", &T::search),
        field("computed", &T::computed),
        field("ui", &T::ui),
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
