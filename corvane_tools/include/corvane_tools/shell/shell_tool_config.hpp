#pragma once
// The shell tool's file (kind "shell_tool"): one configured command per call,
// its texts filled from the call's arguments.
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

struct ShellToolConfig {
    std::string kind = "shell_tool";
    std::string name;
    std::string description;
    std::string command;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    config::OrderedMap<std::string> env;  // added to the environment, name to value
    std::uint64_t timeout_secs = 30;
    std::optional<std::string> stdin;
    std::string capture = "both";  // "stdout", "stderr" or "both" (checked by the factory)
    bool parse_json = false;
    Json parameters;  // shown to the model whatever it holds
    std::optional<Json> ui;

    friend bool operator==(const ShellToolConfig&, const ShellToolConfig&) = default;
};

Result<ShellToolConfig, config::ConfigError> read_shell_tool_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::ShellToolConfig);
}  // namespace corvane::config
