#include "corvane_tools/pagedrift/source_config.hpp"

namespace corvane::config {

using tools::HtmlFieldConfig;
using tools::SourceConfig;

template <>
struct Describe<HtmlFieldConfig> {
    using T = HtmlFieldConfig;
    static constexpr std::string_view name = "HtmlFieldConfig";
    static constexpr bool strict = true;
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(selector),
        CORVANE_FIELD(attr),
    };
};

template <>
struct Describe<SourceConfig::ScriptJson> {
    using T = SourceConfig::ScriptJson;
    static constexpr std::string_view name = "SourceConfig::ScriptJson";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(min_length),
        CORVANE_FIELD(contains, kRequired),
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
    using T = SourceConfig::JsonLd;
    static constexpr std::string_view name = "SourceConfig::JsonLd";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(type_selector, kRequired),
        CORVANE_FIELD(graph),
    };
};

template <>
struct Describe<SourceConfig::FileJson> {
    using T = SourceConfig::FileJson;
    static constexpr std::string_view name = "SourceConfig::FileJson";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(file, kRequired)};
};

template <>
struct Describe<SourceConfig::Devalue> {
    using T = SourceConfig::Devalue;
    static constexpr std::string_view name = "SourceConfig::Devalue";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(min_length),
        CORVANE_FIELD(contains, kRequired),
    };
};

template <>
struct Describe<SourceConfig::Html> {
    using T = SourceConfig::Html;
    static constexpr std::string_view name = "SourceConfig::Html";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(selector, kRequired),
        CORVANE_FIELD(fields, kRequired),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::HtmlFieldConfig)
CORVANE_CONFIG_RECORD_DEFINE(tools::SourceConfig)
