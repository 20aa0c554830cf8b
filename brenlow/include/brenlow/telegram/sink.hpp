#pragma once
// What a Telegram chat sees of one turn (chat::LineSink): the answer as HTML
// messages, every other line as plain text, result blocks with their
// continuation buttons.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brenlow/channels/budget_message.hpp"
#include "brenlow/chat/line_sink.hpp"
#include "brenlow/telegram/bot.hpp"
#include "corvane/config/agent_config.hpp"
#include "corvane/values/pid.hpp"

namespace brenlow::telegram {

class TelegramTurnSink final : public chat::LineSink {
public:
    TelegramTurnSink(BotRef bot, std::int64_t chat_id, corvane::Pid pid,
                     std::optional<corvane::config::BudgetMessagesConfig> budget_messages);

private:
    bool shows_tool_calls() const override;
    boost::asio::awaitable<void> send_answer(std::string markdown) override;
    boost::asio::awaitable<void> send_line(std::string text) override;
    boost::asio::awaitable<void> send_blocks(const std::string& tool, std::vector<corvane::api::Block> blocks) override;

    BotRef bot_;
    std::int64_t chat_id_;
};

// The channel's budget and rate-limit notices, or the agent's own texts.
using channels::budget_notice;
using channels::rate_limit_notice;

}  // namespace brenlow::telegram
