#pragma once
// The JSON tool's file (kind "json_tool"): a body of JSON data searched by
// each call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/ordered_map.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

// How a call searches the data; every key has a default.
struct SearchSpec {
    std::vector<std::string> paths;  // "."-separated paths to lists of items, "*" for every member
    std::string field = "name";
    std::string query_param = "query";
    std::string mode = "contains";  // "exact", "prefix", anything else: containment
    bool case_sensitive = false;
    std::uint64_t limit = 20;
    std::optional<std::string> dedupe_by;
    std::optional<std::string> source_field;

    friend bool operator==(const SearchSpec&, const SearchSpec&) = default;
};

struct JsonToolConfig {
    std::string kind = "json_tool";
    std::string name;
    std::string description;
    Json parameters;
    std::optional<std::string> data_file;  // wins over `data`
    std::optional<Json> data;
    std::optional<SearchSpec> search;
    std::optional<config::OrderedMap<std::string>> computed;  // field name to the template rendered for each result
    std::optional<Json> ui;

    friend bool operator==(const JsonToolConfig&, const JsonToolConfig&) = default;
};

Result<JsonToolConfig, config::ConfigError> read_json_tool_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::SearchSpec);
CORVANE_CONFIG_RECORD(tools::JsonToolConfig);
}  // namespace corvane::config
