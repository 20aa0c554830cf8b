#pragma once
// The bot's task: the getUpdates loop, its waits, and the routing of each
// update to a chat worker or the load-more handler.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "brenlow/telegram/bot.hpp"
#include "brenlow/telegram/records.hpp"

namespace brenlow::telegram {

// The body of the bot's detached task: the poller, until a refused token stops it.
boost::asio::awaitable<void> run_telegram_bot(std::shared_ptr<const TelegramBot> bot);

// Polls until the Bot API refuses the token; every other failure waits and polls again.
boost::asio::awaitable<void> run_telegram_poller(BotRef bot);

// Filters one incoming message and hands it to its chat's worker (started
// for the chat's first message, and again when the worker has ended).
boost::asio::awaitable<void> dispatch_telegram_message(BotRef bot, TgMessage message);

}  // namespace brenlow::telegram
