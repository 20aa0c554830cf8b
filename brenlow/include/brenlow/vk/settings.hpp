#pragma once
// The VK section of an agent template.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "corvane/config/describe.hpp"

namespace corvane::config {

struct VkConfig {
    std::string token_env;  // empty, or a variable that is unset or empty: no VK bot runs
    std::int64_t group_id = 0;  // 0: no group_id is sent
    std::vector<std::int64_t> allowed_user_ids;
    bool show_typing = true;
    bool show_tool_calls = true;
    std::uint32_t poll_wait = 25;

    // An empty list admits every user.
    bool admits_user(std::int64_t user_id) const {
        return allowed_user_ids.empty() ||
               std::find(allowed_user_ids.begin(), allowed_user_ids.end(), user_id) != allowed_user_ids.end();
    }

    friend bool operator==(const VkConfig&, const VkConfig&) = default;
};

template <>
struct Describe<VkConfig> {
    static constexpr std::string_view name = "VkConfig";
    static constexpr auto fields = std::tuple{
        field("token_env", &VkConfig::token_env),
        field("group_id", &VkConfig::group_id),
        field("allowed_user_ids", &VkConfig::allowed_user_ids),
        field("show_typing", &VkConfig::show_typing),
        field("show_tool_calls", &VkConfig::show_tool_calls),
        field("poll_wait", &VkConfig::poll_wait),
    };
};

}  // namespace corvane::config
