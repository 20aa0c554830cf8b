#pragma once
// The Telegram section of an agent template, registered with the agent
// template's reader (`kAgentTelegram`).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/config/agent_config.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/section_handle.hpp"

namespace brenlow::telegram {

struct TelegramConfig {
    std::string token_env;  // empty, or a variable that is unset or empty: no bot runs
    std::vector<std::int64_t> allowed_user_ids;
    bool show_typing = true;
    bool show_tool_calls = true;

    // An empty list admits every user.
    bool admits_user(std::int64_t user_id) const {
        return allowed_user_ids.empty() ||
               std::find(allowed_user_ids.begin(), allowed_user_ids.end(), user_id) != allowed_user_ids.end();
    }

    friend bool operator==(const TelegramConfig&, const TelegramConfig&) = default;
};

}  // namespace brenlow::telegram

namespace corvane::config {

template <>
struct Describe<brenlow::telegram::TelegramConfig> {
    using T = brenlow::telegram::TelegramConfig;
    static constexpr std::string_view name = "TelegramConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(token_env),
        CORVANE_FIELD(allowed_user_ids),
        CORVANE_FIELD(show_typing),
        CORVANE_FIELD(show_tool_calls),
    };
};

}  // namespace corvane::config

extern template class corvane::config::Section<
    corvane::config::AgentConfig,
    std::optional<brenlow::telegram::TelegramConfig>>;

namespace brenlow::telegram {

// The `telegram` section of an agent template.
inline const corvane::config::Section<corvane::config::AgentConfig, std::optional<TelegramConfig>>
    kAgentTelegram{"telegram", 10};

}  // namespace brenlow::telegram
