#pragma once
// The community's Bots Long Poll: the bot's task, the server that receives
// its events, and the hand-over of each new message to its conversation's
// worker.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "brenlow/vk/bot.hpp"
#include "brenlow/vk/records.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::vk {

// groups.getLongPollServer: the key, the address and the first event number
// (0 when the reply has none), or an error text.
boost::asio::awaitable<corvane::Result<LongPollServer, std::string>> get_long_poll_server(const VkBot& bot);

// What one a_check exchange leaves the loop to do.
struct PollContinue {
    std::int64_t ts = 0;  // the event number of the next request, without a pause
};
struct PollReset {  // fetch a new long-poll server at once
    bool new_ts = true;  // false: go on from the same event number with the new key
};
struct PollRetry {
    std::uint32_t secs = 2;  // pause, then ask the same server for the same events
};
using PollOutcome = std::variant<PollContinue, PollReset, PollRetry>;

// One a_check request to `server` and the hand-over of every message of its
// reply, in order, before it returns.
boost::asio::awaitable<PollOutcome> poll_once(VkBotRef bot, std::string server, std::string key, std::int64_t ts,
                                              std::uint32_t wait);

// Logs the message, drops it when its sender is not allowed, else puts it on
// its conversation's queue (starting the conversation's worker for its first
// message, and again when that worker has ended).
boost::asio::awaitable<void> dispatch_vk_message(VkBotRef bot, VkIncoming message);

// The loop: fetch a long-poll server, poll it, reconnect when it asks, pause
// and retry after failures. Never returns by itself.
boost::asio::awaitable<void> run_vk_long_poll(VkBotRef bot);

// The body of the bot's detached task.
boost::asio::awaitable<void> run_vk_bot(std::shared_ptr<const VkBot> bot);

}  // namespace brenlow::vk
