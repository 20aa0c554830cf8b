#include "corvane_tools/archive/archive_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::ArchiveConfig> {
    using T = tools::ArchiveConfig;
    static constexpr std::string_view name = "ArchiveConfig";
    static constexpr auto fields = std::tuple{
        field("path", &T::path, kRequired),
        field("default_limit", &T::default_limit),
        field("jsonl", &T::jsonl),
        field("build_kind", &T::build_kind),
    };
};

template <>
struct Describe<tools::FilterDef> {
    using T = tools::FilterDef;
    static constexpr std::string_view name = "FilterDef";
    static constexpr auto fields = std::tuple{
        field("field", &T::field, kRequired),
        field("op", &T::op, kRequired),
        field("param", &T::param),
        field("value", &T::value),
    };
};

template <>
struct Describe<tools::SortDef> {
    using T = tools::SortDef;
    static constexpr std::string_view name = "SortDef";
    static constexpr auto fields = std::tuple{
        field("field", &T::field, kRequired),
        field("order", &T::order),
    };
};

template <>
struct Describe<tools::ArchiveToolConfig> {
    using T = tools::ArchiveToolConfig;
    static constexpr std::string_view name = "ArchiveToolConfig";
    static constexpr auto fields = std::tuple{
        field("kind", &T::kind),
        field("name", &T::name, kRequired),
        field("description", &T::description, kRequired),
        field("parameters", &T::parameters, kRequired),
        field("archive", &T::archive, kRequired),
        field("mode", &T::mode),
        field("filters", &T::filters),
        field("sort", &T::sort),
        field("output", &T::output),
        field("ui", &T::ui),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::ArchiveConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::FilterDef)
CORVANE_CONFIG_RECORD_DEFINE(tools::SortDef)
CORVANE_CONFIG_RECORD_DEFINE(tools::ArchiveToolConfig)

namespace corvane::tools {

Result<ArchiveToolConfig, config::ConfigError> read_archive_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<ArchiveToolConfig>(text, file);
}

}  // namespace corvane::tools
