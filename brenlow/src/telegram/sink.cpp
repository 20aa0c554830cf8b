// The Telegram turn sink.
#include "brenlow/telegram/sink.hpp"

#include <utility>

#include "brenlow/telegram/blocks.hpp"
#include "brenlow/telegram/send.hpp"

namespace brenlow::telegram {

// The base class is initialised first, so `bot->parts.tools` is read before `bot` is moved into
// the member. Moving `bot` any earlier would leave a null pointer there.
TelegramTurnSink::TelegramTurnSink(BotRef bot, std::int64_t chat_id, corvane::Pid pid,
                                   std::optional<corvane::config::BudgetMessagesConfig> budget_messages)
    : chat::LineSink({bot->parts.tools, pid, std::move(budget_messages), "brenlow::telegram"}),
      bot_(std::move(bot)),
      chat_id_(chat_id) {}

bool TelegramTurnSink::shows_tool_calls() const { return bot_->config.show_tool_calls; }

// Answers are treated as Markdown and rendered to HTML, while send_line sends its text
// unformatted.
boost::asio::awaitable<void> TelegramTurnSink::send_answer(std::string markdown) {
    co_await send_html(bot_, chat_id_, std::move(markdown));
}

boost::asio::awaitable<void> TelegramTurnSink::send_line(std::string text) {
    co_await send_plain(bot_, chat_id_, std::move(text));
}

boost::asio::awaitable<void> TelegramTurnSink::send_blocks(const std::string& tool,
                                                           std::vector<corvane::api::Block> blocks) {
    // Has to come before the send, which moves `blocks` away. It also means the continuations are
    // registered before the user can press a button that refers to them.
    register_continuations(*bot_, tool, pid(), blocks);
    co_await send_result_blocks(bot_, chat_id_, std::move(blocks));
}

}  // namespace brenlow::telegram
