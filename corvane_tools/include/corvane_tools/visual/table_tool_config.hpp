#pragma once
// The table tool's file (kind "table_tool"): rows returned as a Table block.
// `data` and `columns` are held as written; their shape is judged when a call
// uses them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

struct TableToolConfig {
    std::string kind = "table_tool";
    std::string name;
    std::string description;
    Json parameters;  // completed with a `data` argument in the definition
    std::optional<std::string> data_file;  // JSON data, from the tool file's folder; wins over `data`
    std::optional<Json> data;
    std::optional<std::string> title;
    std::optional<Json> columns;
    std::optional<Json> options;
    std::optional<std::string> summary;  // template of the text beside the block (`count`)
    std::optional<Json> ui;

    friend bool operator==(const TableToolConfig&, const TableToolConfig&) = default;
};

Result<TableToolConfig, config::ConfigError> read_table_tool_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::TableToolConfig);
}  // namespace corvane::config
