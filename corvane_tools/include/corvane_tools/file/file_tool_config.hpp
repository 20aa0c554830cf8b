#pragma once
// The file tool's file (kind "file_tool").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

struct FileToolConfig {
    std::string kind = "file_tool";
    std::string name;
    std::string description;
    Json parameters;  // a JSON object is the argument schema; anything else: the built-in one
    std::uint64_t max_bytes = 10485760;  // the largest content handed out
    // The directories below which `path` reads (relative ones from the
    // working directory); none given: the server's `tools.allowed_directories`.
    std::optional<std::vector<std::string>> allowed_directories;
    std::optional<Json> ui;

    friend bool operator==(const FileToolConfig&, const FileToolConfig&) = default;
};

Result<FileToolConfig, config::ConfigError> read_file_tool_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::FileToolConfig);
}  // namespace corvane::config
