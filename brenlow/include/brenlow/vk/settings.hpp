#pragma once
// The VK section of an agent template, registered with the agent template's
// reader (`kAgentVk`).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/config/agent_config.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/section_handle.hpp"

namespace brenlow::vk {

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

}  // namespace brenlow::vk

namespace corvane::config {

template <>
struct Describe<brenlow::vk::VkConfig> {
    using T = brenlow::vk::VkConfig;
    static constexpr std::string_view name = "VkConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(token_env),
        CORVANE_FIELD(group_id),
        CORVANE_FIELD(allowed_user_ids),
        CORVANE_FIELD(show_typing),
        CORVANE_FIELD(show_tool_calls),
        CORVANE_FIELD(poll_wait),
    };
};

}  // namespace corvane::config

extern template class corvane::config::Section<corvane::config::AgentConfig, std::optional<brenlow::vk::VkConfig>>;

namespace brenlow::vk {

// The `vk` section of an agent template.
inline const corvane::config::Section<corvane::config::AgentConfig, std::optional<VkConfig>>
    kAgentVk{"vk", 30};

}  // namespace brenlow::vk
