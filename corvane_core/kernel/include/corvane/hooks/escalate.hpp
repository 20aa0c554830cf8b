#pragma once
// The escalation hook: answers off-topic questions with a human contact (or
// asks the model to offer it), and offers the contact after a useless answer.
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "corvane/hooks/escalate_config.hpp"
#include "corvane/kernel/hook.hpp"

namespace corvane::hooks {

inline constexpr std::string_view kEscalateLogTarget = "corvane_core::hooks::escalate";
inline constexpr std::string_view kOffTopicRefusal =
    "Этот вопрос вне моей компетенции — я помогаю только по теме этого сайта.";
inline constexpr std::string_view kUselessAnswerLead = "Если мой ответ не помог — обратитесь напрямую:";

class EscalateHook : public Hook {
public:
    explicit EscalateHook(config::EscalateConfig config) : config_(std::move(config)) {}
    boost::asio::awaitable<HookOutcome> before_user_message(HookContext ctx, Message& message) override;
    boost::asio::awaitable<std::optional<std::string>> after_turn(HookContext ctx, std::optional<Message> user,
                                                                  std::optional<Message> assistant) override;

    const config::EscalateConfig& config() const { return config_; }
    // True when some keyword's tokens are all among the question's tokens.
    bool is_off_topic(std::string_view question) const;
    // True when the trimmed answer is too short or holds a no-answer pattern.
    bool is_useless(std::string_view answer) const;

private:
    config::EscalateConfig config_;
    std::mutex mutex_;
    // Processes whose last answer was useless; kept for the hook's life.
    std::unordered_set<Pid> pending_;
};

}  // namespace corvane::hooks
