#pragma once
// One worker per VK conversation: its messages one at a time, each a turn of
// the conversation's session with the typing indicator shown meanwhile.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "brenlow/vk/bot.hpp"
#include "brenlow/vk/records.hpp"

namespace brenlow::vk {

// Takes the conversation's messages in order and handles each to the end;
// ends when the queue is closed and drained.
boost::asio::awaitable<void> run_vk_worker(VkBotRef bot, PeerQueueReceiver queue);

// One message: nothing for a blank text, else a turn of the conversation's
// session. Every failure goes to the peer or the log.
boost::asio::awaitable<void> handle_vk_message(VkBotRef bot, VkIncoming message);

// "typing" at once and every 4 seconds until cancelled.
boost::asio::awaitable<void> run_typing_loop(VkBotRef bot, std::int64_t peer);

// "vk:" + agent + ":" + peer.
std::string vk_session_id(const VkBot& bot, std::int64_t peer);

}  // namespace brenlow::vk
