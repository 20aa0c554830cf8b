#pragma once
// One worker per private chat: the chat's messages one at a time, commands,
// the conversation road with its turn, and the typing indicator.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brenlow/telegram/bot.hpp"
#include "brenlow/telegram/records.hpp"

namespace brenlow::telegram {

// Takes the chat's messages in order and handles each to the end; ends when
// the queue is closed and drained.
boost::asio::awaitable<void> run_chat_worker(BotRef bot, ChatQueueReceiver queue);

// One message: a non-text answer, a command, or a turn of the chat's session.
boost::asio::awaitable<void> handle_telegram_message(BotRef bot, TgMessage message);

// The command word of a message ("/start" of "/start@x_bot now"), or nothing.
std::optional<std::string> extract_command(std::string_view text, const std::vector<TgEntity>& entities);

// "tg:" + agent + ":" + chat.
std::string chat_session_id(const TelegramBot& bot, std::int64_t chat);

// One sendChatAction; its outcome, whatever it is, is dropped.
boost::asio::awaitable<void> send_chat_action(BotRef bot, std::int64_t chat, std::string action);

// "typing" at once and every 4 seconds until cancelled.
boost::asio::awaitable<void> run_typing_loop(BotRef bot, std::int64_t chat);

// What /status shows of a process.
struct StatusFigures {
    std::string state;
    std::size_t context_messages = 0;
    std::uint32_t spent_total = 0;
    std::uint32_t max_per_turn = 0;
    std::optional<std::uint32_t> max_total;
    std::size_t tools = 0;
    std::uint64_t monetary_micros = 0;
};
// The six lines of the /status reply.
std::string status_text(const StatusFigures& figures);

// The command list of /start and /help, after the agent's welcome when it has one.
std::string help_text(const std::optional<std::string>& welcome);

}  // namespace brenlow::telegram
