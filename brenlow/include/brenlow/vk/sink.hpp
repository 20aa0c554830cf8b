#pragma once
// What a VK conversation sees of one turn (chat::LineSink): every part as a
// plain message, result blocks as text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brenlow/chat/line_sink.hpp"
#include "brenlow/vk/bot.hpp"
#include "corvane/config/agent_config.hpp"
#include "corvane/values/pid.hpp"

namespace brenlow::vk {

class VkTurnSink final : public chat::LineSink {
public:
    VkTurnSink(VkBotRef bot, std::int64_t peer_id, corvane::Pid pid,
               std::optional<corvane::config::BudgetMessagesConfig> budget_messages);

private:
    bool shows_tool_calls() const override;
    boost::asio::awaitable<void> send_answer(std::string markdown) override;
    boost::asio::awaitable<void> send_line(std::string text) override;
    boost::asio::awaitable<void> send_blocks(const std::string& tool, std::vector<corvane::api::Block> blocks) override;

    VkBotRef bot_;
    std::int64_t peer_id_;
};

}  // namespace brenlow::vk
