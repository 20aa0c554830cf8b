#include "corvane_tools/pagedrift/pagedrift_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::PagedriftConfig> {
    using T = tools::PagedriftConfig;
    static constexpr std::string_view name = "PagedriftConfig";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind),
        field("name", &T::name, kRequired),
        field("description", &T::description, kRequired),
        field("parameters", &T::parameters, kRequired),
        field("fetch", &T::fetch, kRequired),
        field("source", &T::source, kRequired),
        field("extract", &T::extract),
        field("output", &T::output),
        field("visual", &T::visual),
        field("ui", &T::ui),
        field("warnings", &T::warnings),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::PagedriftConfig)

namespace corvane::tools {

Result<PagedriftConfig, config::ConfigError> read_pagedrift_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<PagedriftConfig>(text, file);
}

}  // namespace corvane::tools
