#pragma once
// What a Telegram chat sees of one turn: the answer in whole lines once
// enough has gathered, a line per tool call, result blocks and notices.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "brenlow/channels/budget_message.hpp"
#include "brenlow/channels/stream_buffer.hpp"
#include "brenlow/telegram/bot.hpp"
#include "corvane/config/agent_config.hpp"
#include "corvane/kernel/pid.hpp"
#include "corvane/kernel/turn.hpp"

namespace brenlow::telegram {

class TelegramTurnSink final : public corvane::TurnSink {
public:
    TelegramTurnSink(BotRef bot, std::int64_t chat_id, corvane::Pid pid,
                     std::optional<corvane::config::BudgetMessagesConfig> budget_messages);

    // Shows the event: answer text gathers until whole lines can go.
    boost::asio::awaitable<void> take(corvane::TurnEvent event) override;

    // One flush step of the buffered answer text.
    boost::asio::awaitable<void> flush();
    bool buffer_empty() const { return buffer_.empty(); }
    const std::string& buffer() const { return buffer_.text(); }

private:
    boost::asio::awaitable<void> on_token(std::string text, bool final_answer);
    boost::asio::awaitable<void> on_tool_call(std::string name, std::string arguments);
    boost::asio::awaitable<void> on_tool_result(std::string name, std::string content, bool success,
                                                std::optional<corvane::Json> visual);
    boost::asio::awaitable<void> on_budget_exhausted(corvane::BudgetLevel level, std::uint32_t spent_total,
                                                     std::uint32_t max_total);
    boost::asio::awaitable<void> on_rate_limited();
    boost::asio::awaitable<void> on_error(std::string message);

    channels::StreamBuffer buffer_;
    std::optional<corvane::config::BudgetMessagesConfig> budget_messages_;
    BotRef bot_;
    std::int64_t chat_id_;
    corvane::Pid pid_;
};

// The channel's budget and rate-limit notices, or the agent's own texts.
using channels::budget_notice;
using channels::rate_limit_notice;

}  // namespace brenlow::telegram
