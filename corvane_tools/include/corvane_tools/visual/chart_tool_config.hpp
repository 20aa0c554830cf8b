#pragma once
// The chart tool's file (kind "chart_tool"): a chart specification returned
// as a Chart block.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

struct ChartToolConfig {
    std::string kind = "chart_tool";
    std::string name;
    std::string description;
    Json parameters;  // completed with a `data` argument in the definition
    std::optional<std::string> data_file;  // JSON chart specification, from the tool file's folder; wins over `data`
    std::optional<Json> data;
    std::optional<std::string> summary;  // template of the text beside the block (`count`)
    std::optional<Json> ui;

    friend bool operator==(const ChartToolConfig&, const ChartToolConfig&) = default;
};

Result<ChartToolConfig, config::ConfigError> read_chart_tool_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::ChartToolConfig);
}  // namespace corvane::config
