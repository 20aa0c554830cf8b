#include "brenlow/channels/budget_message.hpp"

#include <string_view>

namespace brenlow::channels {
namespace {

std::string_view scope_text(corvane::BudgetLevel level) {
    switch (level) {
        case corvane::BudgetLevel::Session: return "Session";
        case corvane::BudgetLevel::User: return "User";
        case corvane::BudgetLevel::Group: return "Group";
    }
    return "Session";
}

}  // namespace

std::string budget_notice(const std::optional<corvane::config::BudgetMessagesConfig>& messages,
                          corvane::BudgetLevel level, std::uint32_t spent_total, std::uint32_t max_total) {
    if (auto configured = configured_budget_message(messages, level)) return *configured;
    return "\U0001F4B8 Бюджет исчерпан (" + std::string(scope_text(level)) + "): " + std::to_string(spent_total) +
           "/" + std::to_string(max_total) + " токенов";
}

std::string rate_limit_notice(const std::optional<corvane::config::BudgetMessagesConfig>& messages) {
    if (messages && messages->rate_limited) return *messages->rate_limited;
    return "\u23F3 Слишком много запросов — подождите минуту и повторите.";
}

}  // namespace brenlow::channels
