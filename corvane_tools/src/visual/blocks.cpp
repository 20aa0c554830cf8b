/*
 * Builds table and chart blocks as JSON objects and loads the data behind them. load_data takes
 * inline data or a JSON file, resolving relative paths against a base folder of the kind
 * tool_file_folder derives. infer_columns produces a column list in the form table_block accepts.
 */
#include "corvane_tools/visual/blocks.hpp"

#include <algorithm>
#include <set>

#include "corvane/config/text_file.hpp"
#include "corvane/util/json_parse.hpp"

namespace corvane::tools::visual_tool {

// Keys are sorted within a row, but rows keep their order: a row with d and b followed by one with
// a and b gives b, d, a. Rows that are not objects are skipped, and no keys at all gives nullopt.
std::optional<Json> infer_columns(const std::vector<Json>& rows) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        std::vector<std::string> keys;
        keys.reserve(row.size());
        for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        for (auto& key : keys) {
            if (seen.insert(key).second) names.push_back(std::move(key));
        }
    }
    if (names.empty()) return std::nullopt;
    Json columns = Json::array();
    for (auto& name : names) columns.push_back(Json{{"key", std::move(name)}});
    return columns;
}

// An absent title, columns or options leaves its member out instead of writing null.
Json table_block(const std::optional<std::string>& title, const std::optional<Json>& columns, std::vector<Json> rows,
                 const std::optional<Json>& options) {
    // Members in ascending order of their names.
    Json block = Json::object();
    if (columns) block["columns"] = *columns;
    if (options) block["options"] = *options;
    block["rows"] = Json(std::move(rows));
    if (title) block["title"] = *title;
    block["type"] = "table";
    return block;
}

Json chart_block(const Json& spec) { return Json{{"spec", spec}, {"type", "chart"}}; }

Result<Json, std::string> load_data(const std::optional<std::string>& data_file, const std::optional<Json>& data,
                                    const std::filesystem::path& base) {
    // A data file takes precedence over inline data; with neither, the result is JSON null and not
    // an error.
    if (!data_file) return data ? *data : Json();
    std::filesystem::path file(*data_file);
    if (!file.is_absolute()) file = base / file;
    const std::string shown = file.string();
    auto text = config::read_text_file(file);
    if (!text) return Err{"Cannot read data file '" + shown + "': " + text.error().message};
    auto value = read_json(*text);
    if (!value) return Err{"Invalid JSON in '" + shown + "': " + value.error().message};
    return std::move(*value);
}

std::filesystem::path tool_file_folder(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent path, so "report.yaml" yields "." for the current
    // folder.
    return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace corvane::tools::visual_tool
