#pragma once
// The first parse of a tool file, shared by every tool factory: the text is
// parsed once into a JSON value (a key that is no text fails with "a string
// key", a key written twice keeps its later value), the top-level `kind` is
// looked up, and each factory takes the file only when that `kind` is its
// own kind exactly. The web-fetch kind also takes a file whose `kind` is
// missing or is not a text, and it is asked first, so such a file is always
// a web-fetch tool file.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/error.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools {

inline constexpr std::string_view kWebFetchKind = "pagedrift";

// The kinds the loader offers a tool file to, in the loader's order.
inline constexpr std::array<std::string_view, 23> kToolKinds{
    "pagedrift",      "pdf_tool",      "archive_tool",  "rss_tool",   "json_tool",    "trace_tool",
    "geo_tool",       "script_tool",   "dll_tool",      "state_tool", "table_tool",   "chart_tool",
    "visualize_tool", "subagent_tool", "email_tool",    "workflow_tool", "duckdb_tool", "sql_tool",
    "browser_tool",   "shell_tool",    "tessfold",      "file_tool",  "vk_tool",
};

struct ParsedToolFile {
    Json document;                    // the whole file as a JSON value
    std::optional<std::string> kind;  // the top-level `kind`, when it is a text

    // Whether the factory of `tool_kind` takes the file.
    bool taken_by(std::string_view tool_kind) const;
    // The first kind, in the loader's order, whose factory takes the file;
    // nothing when the file names a kind that no factory has.
    std::optional<std::string_view> taker() const;
};

// Steps 1 to 3 of every factory, after the file's text was read.
Result<ParsedToolFile, config::ConfigError> parse_tool_file(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools
