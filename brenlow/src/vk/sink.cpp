/*
 * Carries the output of one agent turn into one VK conversation: answers and single lines go out
 * as text, blocks through send_vk_reply, all to the peer given at construction.
 */
#include "brenlow/vk/sink.hpp"

#include <utility>

#include "brenlow/vk/api.hpp"
#include "brenlow/vk/reply.hpp"

namespace brenlow::vk {

// The base class is initialised before the members, so bot still holds its value when its tools
// are read and is moved into bot_ afterwards.
VkTurnSink::VkTurnSink(VkBotRef bot, std::int64_t peer_id, corvane::Pid pid,
                       std::optional<corvane::config::BudgetMessagesConfig> budget_messages)
    : chat::LineSink({bot->parts.tools, pid, std::move(budget_messages), "brenlow::vk"}),
      bot_(std::move(bot)),
      peer_id_(peer_id) {}

bool VkTurnSink::shows_tool_calls() const { return bot_->config.show_tool_calls; }

boost::asio::awaitable<void> VkTurnSink::send_answer(std::string markdown) {
    co_await send_vk_text(*bot_, std::move(markdown), peer_id_);
}

boost::asio::awaitable<void> VkTurnSink::send_line(std::string text) { co_await send_vk_text(*bot_, std::move(text), peer_id_); }

boost::asio::awaitable<void> VkTurnSink::send_blocks(const std::string&, std::vector<corvane::api::Block> blocks) {
    co_await send_vk_reply(*bot_, peer_id_, std::move(blocks));
}

}  // namespace brenlow::vk
