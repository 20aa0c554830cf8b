#pragma once
// Everything the channel puts into a chat. The calls never fail towards the
// caller: a failure is logged (or dropped) and the caller goes on. A caller
// that awaits one call before the next gets its messages in that order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "brenlow/telegram/bot.hpp"

namespace brenlow::telegram {

// One sendMessage; a text refused for its HTML ("parse" in the description)
// goes once more as plain text. A send refused for the rate (429) is sent
// again after the reply's `retry_after`, as the bot's settings bound it; the
// caller waits meanwhile, so a chat's messages keep their order.
boost::asio::awaitable<void> send_telegram_message(BotRef bot, std::int64_t chat, std::string text,
                                                   std::optional<std::string> parse_mode);
// A message without parse mode: notices, errors, tool-call lines; a text
// longer than Telegram takes (4096 UTF-16 code units) as several, cut at
// line ends, then sentences, then words.
boost::asio::awaitable<void> send_plain(BotRef bot, std::int64_t chat, std::string text);
// Markdown as HTML messages, in order; nothing when it renders to nothing.
boost::asio::awaitable<void> send_html(BotRef bot, std::int64_t chat, std::string markdown);
// Like send_html, with the load-more button under the last message ("…" alone when empty).
boost::asio::awaitable<void> send_html_with_load_more(BotRef bot, std::int64_t chat, std::string markdown,
                                                      std::string token);
// One sendMessage with the load-more keyboard; nothing of the outcome is looked at.
boost::asio::awaitable<void> send_with_load_more_button(BotRef bot, std::int64_t chat, std::string text,
                                                        std::string token, std::optional<std::string> parse_mode);
// A chart picture (PNG) with its caption, sent even when empty.
boost::asio::awaitable<void> send_photo(BotRef bot, std::int64_t chat, std::string png, std::string caption);
// A file under its name; the content type comes from the name.
boost::asio::awaitable<void> send_document(BotRef bot, std::int64_t chat, std::string bytes, std::string name);
// Acknowledges a button press; every outcome is dropped.
boost::asio::awaitable<void> answer_callback_query(BotRef bot, std::string callback_query_id,
                                                   std::optional<std::string> text);

}  // namespace brenlow::telegram
