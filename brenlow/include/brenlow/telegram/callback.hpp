#pragma once
// Load-more presses: the stored tool call runs again for its process and the
// next page goes to the chat.
#include <boost/asio/awaitable.hpp>

#include "brenlow/telegram/bot.hpp"
#include "brenlow/telegram/records.hpp"

namespace brenlow::telegram {

// Handles one button press to the end, inside the poller's task.
boost::asio::awaitable<void> handle_callback_query(BotRef bot, CallbackQuery query);

}  // namespace brenlow::telegram
