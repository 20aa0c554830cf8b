#pragma once
// The VK tool's file (kind "vk_tool"): calls of the VK API. The record names
// the variables that hold the tokens, never the tokens.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

struct VkToolConfig {
    std::string kind = "vk_tool";
    std::string name;
    std::string description;
    std::string token_env = "VK_GROUP_TOKEN";
    std::string service_token_env = "VK_SERVICE_TOKEN";
    std::string api_version = "5.199";
    std::optional<std::int64_t> owner_id;  // wall owner when a call names none
    Json parameters;  // a JSON object is the argument schema; anything else: the built-in one
    std::optional<Json> ui;

    friend bool operator==(const VkToolConfig&, const VkToolConfig&) = default;
};

Result<VkToolConfig, config::ConfigError> read_vk_tool_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::VkToolConfig);
}  // namespace corvane::config
