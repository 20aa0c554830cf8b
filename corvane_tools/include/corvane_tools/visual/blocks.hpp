#pragma once
// Table and chart result blocks as JSON values, shared by the table, chart
// and visualize tools.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::visual_tool {

// One {"key": name} per member name of the object rows, in order of first
// appearance (a row's own names in ascending order); nothing without any.
std::optional<Json> infer_columns(const std::vector<Json>& rows);

// {"type": "table", "rows": [...]} with `title`, `columns` and `options` when given.
Json table_block(const std::optional<std::string>& title, const std::optional<Json>& columns, std::vector<Json> rows,
                 const std::optional<Json>& options);

// {"type": "chart", "spec": chart}; the chart is taken as it is.
Json chart_block(const Json& spec);

// The configured data of a tool: the JSON file `data_file` (relative to
// `base`), else the inline `data`, else null.
Result<Json, std::string> load_data(const std::optional<std::string>& data_file, const std::optional<Json>& data,
                                    const std::filesystem::path& base);

// The folder of a tool file, "." when the path names none.
std::filesystem::path tool_file_folder(const std::string& path);

}  // namespace corvane::tools::visual_tool
