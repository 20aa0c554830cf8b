#pragma once
// The script tool's file (kind "script_tool"): a script whose `run` function
// answers each call. No key is required.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

struct ScriptToolConfig {
    std::string kind = "script_tool";
    std::string name;  // blank: the tool file's stem
    std::string description;
    Json parameters;  // shown to the model whatever it holds
    std::string script;  // path of the script, from the tool file's folder
    std::optional<Json> ui;
    std::uint64_t max_operations = 10000000;
    Json warnings;  // held as written; the factory reads the rules from the file

    friend bool operator==(const ScriptToolConfig&, const ScriptToolConfig&) = default;
};

Result<ScriptToolConfig, config::ConfigError> read_script_tool_config(std::string_view text,
                                                                      std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::ScriptToolConfig);
}  // namespace corvane::config
