/*
 * Describes four record types of the archive tool to the config layer, each as a record name and a
 * tuple of fields, some marked required. The record macros further down are applied to those same
 * four types once their descriptions are in place. Reading then takes one step: the text and its
 * file name go to the YAML reader, instantiated for the top-level record.
 */
#include "corvane_tools/archive/archive_tool_config.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::ArchiveConfig> {
    using T = tools::ArchiveConfig;
    static constexpr std::string_view name = "ArchiveConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(path, kRequired),
        CORVANE_FIELD(default_limit),
        CORVANE_FIELD(jsonl),
        CORVANE_FIELD(build_kind),
    };
};

template <>
struct Describe<tools::FilterDef> {
    using T = tools::FilterDef;
    static constexpr std::string_view name = "FilterDef";
    // Neither `param` nor `value` is marked required, so as far as this description goes a filter
    // may carry one, both or none.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(field, kRequired),
        CORVANE_FIELD(op, kRequired),
        CORVANE_FIELD(param),
        CORVANE_FIELD(value),
    };
};

template <>
struct Describe<tools::SortDef> {
    using T = tools::SortDef;
    static constexpr std::string_view name = "SortDef";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(field, kRequired),
        CORVANE_FIELD(order),
    };
};

template <>
struct Describe<tools::ArchiveToolConfig> {
    using T = tools::ArchiveToolConfig;
    static constexpr std::string_view name = "ArchiveToolConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(description, kRequired),
        CORVANE_FIELD(parameters, kRequired),
        CORVANE_FIELD(archive, kRequired),
        CORVANE_FIELD(mode),
        CORVANE_FIELD(filters),
        CORVANE_FIELD(sort),
        CORVANE_FIELD(output),
        CORVANE_FIELD(ui),
    };
};

}  // namespace corvane::config

// These stay below the specialisations: a template specialisation has to be declared before the
// first use that would instantiate it.
CORVANE_CONFIG_RECORD_DEFINE(tools::ArchiveConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::FilterDef)
CORVANE_CONFIG_RECORD_DEFINE(tools::SortDef)
CORVANE_CONFIG_RECORD_DEFINE(tools::ArchiveToolConfig)

namespace corvane::tools {

Result<ArchiveToolConfig, config::ConfigError> read_archive_tool_config(std::string_view text, std::string_view file) {
    return read_tool_yaml<ArchiveToolConfig>(text, file);
}

}  // namespace corvane::tools
