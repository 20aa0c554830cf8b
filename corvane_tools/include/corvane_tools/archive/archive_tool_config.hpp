#pragma once
// The archive tool's file (kind "archive_tool"): search and reading of a
// document archive on disk, with filters and an order for search hits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/tool_file/ui_config.hpp"

namespace corvane::tools {

// Where the archive lies.
struct ArchiveConfig {
    std::string path;  // the directory of the index
    std::uint64_t default_limit = 15;  // hits when a call names no limit
    std::optional<std::string> jsonl;
    std::optional<std::string> build_kind;

    friend bool operator==(const ArchiveConfig&, const ArchiveConfig&) = default;
};

// A condition on a metadata field of each search hit.
struct FilterDef {
    std::string field;
    std::string op;  // the test's name; the tool passes over names it does not know
    std::optional<std::string> param;  // a call argument that, when given, is the operand
    std::optional<Json> value;  // the operand otherwise

    friend bool operator==(const FilterDef&, const FilterDef&) = default;
};

// The order of search hits.
struct SortDef {
    std::string field;
    std::string order = "asc";  // exactly "desc" sorts downwards

    friend bool operator==(const SortDef&, const SortDef&) = default;
};

struct ArchiveToolConfig {
    std::string kind = "archive_tool";
    std::string name;
    std::string description;
    Json parameters;
    ArchiveConfig archive;
    std::string mode = "search";  // any text; the tool knows five
    std::vector<FilterDef> filters;
    std::optional<SortDef> sort;
    std::optional<Json> output;  // display template rendered after each call
    std::optional<CommonUiConfig> ui;

    friend bool operator==(const ArchiveToolConfig&, const ArchiveToolConfig&) = default;
};

Result<ArchiveToolConfig, config::ConfigError> read_archive_tool_config(std::string_view text,
                                                                        std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::ArchiveConfig);
CORVANE_CONFIG_RECORD(tools::FilterDef);
CORVANE_CONFIG_RECORD(tools::SortDef);
CORVANE_CONFIG_RECORD(tools::ArchiveToolConfig);
}  // namespace corvane::config
