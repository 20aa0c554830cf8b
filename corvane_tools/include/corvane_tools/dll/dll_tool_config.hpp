#pragma once
// The DLL tool's file (kind "dll_tool"): one tool of a native plug-in
// library. No key is required; the description, schema and interface hints
// come from the library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

struct DllToolConfig {
    std::string kind = "dll_tool";
    std::string name;  // empty: the library's first tool
    std::string path;  // the library, from the tool file's folder
    Json config;  // handed to the library's tool with every call

    friend bool operator==(const DllToolConfig&, const DllToolConfig&) = default;
};

Result<DllToolConfig, config::ConfigError> read_dll_tool_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::DllToolConfig);
}  // namespace corvane::config
