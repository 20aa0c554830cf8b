#include "corvane_tools/pagedrift/pagedrift_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::PagedriftConfig> {
    using T = tools::PagedriftConfig;
    static constexpr std::string_view name = "PagedriftConfig";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description, kRequired),
        CORVANE_FIELD(parameters, kRequired),
        CORVANE_FIELD(fetch, kRequired),
        CORVANE_FIELD(source, kRequired),
        CORVANE_FIELD(extract),
        CORVANE_FIELD(output),
        CORVANE_FIELD(visual),
        CORVANE_FIELD(ui),
        CORVANE_FIELD(warnings),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::PagedriftConfig)

namespace corvane::tools {

Result<PagedriftConfig, config::ConfigError> read_pagedrift_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<PagedriftConfig>(text, file);
}

}  // namespace corvane::tools
