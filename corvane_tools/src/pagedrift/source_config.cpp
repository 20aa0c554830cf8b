#include "corvane_tools/pagedrift/source_config.hpp"

namespace corvane::config {

using tools::HtmlFieldConfig;
using tools::SourceConfig;

template <>
struct Describe<HtmlFieldConfig> {
    static constexpr std::string_view name = "HtmlFieldConfig";
    static constexpr bool strict = true;
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        field("selector", &HtmlFieldConfig::selector),
        field("attr", &HtmlFieldConfig::attr),
    };
};

template <>
struct Describe<SourceConfig::ScriptJson> {
    static constexpr std::string_view name = "SourceConfig::ScriptJson";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("min_length", &SourceConfig::ScriptJson::min_length),
        field("contains", &SourceConfig::ScriptJson::contains, kRequired),
    };
};

template <>
struct Describe<SourceConfig::Json> {
    static constexpr std::string_view name = "SourceConfig::Json";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple<>{};
};

template <>
struct Describe<SourceConfig::JsonLd> {
    static constexpr std::string_view name = "SourceConfig::JsonLd";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("type_selector", &SourceConfig::JsonLd::type_selector, kRequired),
        field("graph", &SourceConfig::JsonLd::graph),
    };
};

template <>
struct Describe<SourceConfig::FileJson> {
    static constexpr std::string_view name = "SourceConfig::FileJson";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{field("file", &SourceConfig::FileJson::file, kRequired)};
};

template <>
struct Describe<SourceConfig::Devalue> {
    static constexpr std::string_view name = "SourceConfig::Devalue";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("min_length", &SourceConfig::Devalue::min_length),
        field("contains", &SourceConfig::Devalue::contains, kRequired),
    };
};

template <>
struct Describe<SourceConfig::Html> {
    static constexpr std::string_view name = "SourceConfig::Html";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("selector", &SourceConfig::Html::selector, kRequired),
        field("fields", &SourceConfig::Html::fields, kRequired),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::HtmlFieldConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::SourceConfig)
