/*
 * Tells the config code which fields the UI blocks of tool files have, as compile-time lists of
 * members. Each Describe specialisation serves one struct, and the define lines come last because
 * a specialisation has to be declared before a use that would instantiate the template for that
 * type. The fetch block alone is strict and adds failure_template.
 */
#include "corvane_tools/tool_file/ui_config.hpp"

namespace corvane::config {

template <>
struct Describe<tools::CommonUiConfig> {
    using T = tools::CommonUiConfig;
    static constexpr std::string_view name = "UiConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(icon),
        CORVANE_FIELD(call_template),
        CORVANE_FIELD(result_template),
    };
};

template <>
struct Describe<tools::FetchUiConfig> {
    using T = tools::FetchUiConfig;
    static constexpr std::string_view name = "UiConfig";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(icon),
        CORVANE_FIELD(call_template),
        CORVANE_FIELD(result_template),
        CORVANE_FIELD(failure_template),
    };
};

template <>
struct Describe<tools::GeoUiConfig> {
    using T = tools::GeoUiConfig;
    static constexpr std::string_view name = "GeoUiConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(icon),
        CORVANE_FIELD(call_template),
        CORVANE_FIELD(result_template),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::CommonUiConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::FetchUiConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::GeoUiConfig)
