#pragma once
// The budget and rate-limit notices of the chat channels (Telegram, VK):
// the operator's own texts when the agent has them, else the built-in ones.
#include <cstdint>
#include <optional>
#include <string>

#include "corvane/config/budget_config.hpp"
#include "corvane/kernel/turn.hpp"

namespace brenlow::channels {

// The configured message of `level`'s budget, when `messages` holds one.
inline std::optional<std::string> configured_budget_message(
    const std::optional<corvane::config::BudgetMessagesConfig>& messages, corvane::BudgetLevel level) {
    if (!messages) return std::nullopt;
    switch (level) {
        case corvane::BudgetLevel::Session: return messages->session_exhausted;
        case corvane::BudgetLevel::User: return messages->user_exhausted;
        case corvane::BudgetLevel::Group: return messages->group_exhausted;
    }
    return std::nullopt;
}

// The configured text of `level`, else "💸 Бюджет исчерпан (<scope>): <spent>/<limit> токенов".
std::string budget_notice(const std::optional<corvane::config::BudgetMessagesConfig>& messages,
                          corvane::BudgetLevel level, std::uint32_t spent_total, std::uint32_t max_total);
// The configured `rate_limited` text, else "⏳ Слишком много запросов — подождите минуту и повторите.".
std::string rate_limit_notice(const std::optional<corvane::config::BudgetMessagesConfig>& messages);

}  // namespace brenlow::channels
