#pragma once
// config/demo.yaml: the tabs of the demo overlay page, each pairing a site
// with the agent template the widget talks to there.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/error.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::pages {

struct DemoTab {
    std::string label;  // caption of the tab's button
    std::string url;    // the button's data-url
    std::string model;  // the button's data-model
    friend bool operator==(const DemoTab&, const DemoTab&) = default;
};

struct DemoConfig {
    std::vector<DemoTab> tabs;
    friend bool operator==(const DemoConfig&, const DemoConfig&) = default;
};

corvane::Result<DemoConfig, corvane::config::ConfigError> read_demo_config(std::string_view text,
                                                                         std::string_view file = {});

// The tabs of the demo file at `path`; none, without a log record, when the
// file cannot be read or does not read as a demo file.
std::vector<DemoTab> load_demo_tabs(const std::filesystem::path& path);

}  // namespace brenlow::pages

namespace corvane::config {

template <>
struct Describe<brenlow::pages::DemoTab> {
    using T = brenlow::pages::DemoTab;
    static constexpr std::string_view name = "DemoTab";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(label, kRequired),
        CORVANE_FIELD(url, kRequired),
        CORVANE_FIELD(model, kRequired),
    };
};

template <>
struct Describe<brenlow::pages::DemoConfig> {
    using T = brenlow::pages::DemoConfig;
    static constexpr std::string_view name = "DemoConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(tabs),
    };
};

}  // namespace corvane::config
