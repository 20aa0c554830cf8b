#pragma once
// The visualisation tool's file (kind "visualize_tool"): rows turned into a
// table or chart for the chat.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

struct VisualizeToolConfig {
    std::string kind = "visualize_tool";
    std::string name;
    std::string description;
    Json parameters;  // a JSON object is the argument schema; anything else: the built-in one
    std::optional<std::string> data_file;  // static data, from the tool file's folder; wins over `data`
    std::optional<Json> data;
    std::optional<Json> ui;

    friend bool operator==(const VisualizeToolConfig&, const VisualizeToolConfig&) = default;
};

Result<VisualizeToolConfig, config::ConfigError> read_visualize_tool_config(std::string_view text,
                                                                            std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::VisualizeToolConfig);
}  // namespace corvane::config
