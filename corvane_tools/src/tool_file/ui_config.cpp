#include "corvane_tools/tool_file/ui_config.hpp"

namespace corvane::config {

template <>
struct Describe<tools::CommonUiConfig> {
    static constexpr std::string_view name = "UiConfig";
    static constexpr auto fields = std::tuple{
        field("icon", &tools::CommonUiConfig::icon),
        field("call_template", &tools::CommonUiConfig::call_template),
        field("result_template", &tools::CommonUiConfig::result_template),
    };
};

template <>
struct Describe<tools::FetchUiConfig> {
    static constexpr std::string_view name = "UiConfig";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        field("icon", &tools::FetchUiConfig::icon),
        field("call_template", &tools::FetchUiConfig::call_template),
        field("result_template", &tools::FetchUiConfig::result_template),
        field("failure_template", &tools::FetchUiConfig::failure_template),
    };
};

template <>
struct Describe<tools::GeoUiConfig> {
    static constexpr std::string_view name = "GeoUiConfig";
    static constexpr auto fields = std::tuple{
        field("icon", &tools::GeoUiConfig::icon),
        field("call_template", &tools::GeoUiConfig::call_template),
        field("result_template", &tools::GeoUiConfig::result_template),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::CommonUiConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::FetchUiConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::GeoUiConfig)
