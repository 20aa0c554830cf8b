#pragma once
// The interface texts of a tool (`ui`), in the forms that are read as
// records; most tools keep `ui` as a free JSON value instead. Each form is
// written as an object holding every one of its keys, a text or null, which
// is what the tool's definition carries to the chat front ends.
#include <optional>
#include <string>

#include "corvane/config/record.hpp"

namespace corvane::tools {

// Three texts, extra keys skipped: the archive and PDF tools ("struct UiConfig").
struct CommonUiConfig {
    std::optional<std::string> icon;
    std::optional<std::string> call_template;
    std::optional<std::string> result_template;

    friend bool operator==(const CommonUiConfig&, const CommonUiConfig&) = default;
};

// The web-fetch tool's four texts; any other key is refused ("struct UiConfig").
struct FetchUiConfig {
    std::optional<std::string> icon;
    std::optional<std::string> call_template;
    std::optional<std::string> result_template;
    std::optional<std::string> failure_template;

    friend bool operator==(const FetchUiConfig&, const FetchUiConfig&) = default;
};

// The geographic tool's three texts ("struct GeoUiConfig").
struct GeoUiConfig {
    std::optional<std::string> icon;
    std::optional<std::string> call_template;
    std::optional<std::string> result_template;

    friend bool operator==(const GeoUiConfig&, const GeoUiConfig&) = default;
};

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::CommonUiConfig);
CORVANE_CONFIG_RECORD(tools::FetchUiConfig);
CORVANE_CONFIG_RECORD(tools::GeoUiConfig);
}  // namespace corvane::config
