#pragma once
// The browser tool's file (kind "browser_tool"): a fixed list of steps that
// every call carries out in one page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/browser/step.hpp"

namespace corvane::tools {

struct BrowserToolConfig {
    std::string kind = "browser_tool";
    std::string name;
    std::string description;
    std::vector<Step> steps;
    std::optional<std::string> script;  // evaluated after the steps; its value is the result
    std::uint64_t timeout_secs = 30;  // each wait of a call
    Json parameters;  // shown to the model whatever it holds
    std::optional<Json> ui;

    friend bool operator==(const BrowserToolConfig&, const BrowserToolConfig&) = default;
};

Result<BrowserToolConfig, config::ConfigError> read_browser_tool_config(std::string_view text,
                                                                        std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::BrowserToolConfig);
}  // namespace corvane::config
