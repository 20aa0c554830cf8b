#pragma once
// The Telegram section of an agent template.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "corvane/config/describe.hpp"

namespace corvane::config {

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

template <>
struct Describe<TelegramConfig> {
    static constexpr std::string_view name = "TelegramConfig";
    static constexpr auto fields = std::tuple{
        field("token_env", &TelegramConfig::token_env),
        field("allowed_user_ids", &TelegramConfig::allowed_user_ids),
        field("show_typing", &TelegramConfig::show_typing),
        field("show_tool_calls", &TelegramConfig::show_tool_calls),
    };
};

}  // namespace corvane::config
