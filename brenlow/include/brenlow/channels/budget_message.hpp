#pragma once
// The operator's own text for an exhausted budget, shared by the channels
// that tell a user their budget is spent.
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

}  // namespace brenlow::channels
