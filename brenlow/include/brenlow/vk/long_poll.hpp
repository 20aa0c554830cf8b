#pragma once
// The community's Bots Long Poll: the server that receives its events.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "brenlow/vk/bot.hpp"
#include "brenlow/vk/records.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::vk {

// groups.getLongPollServer: the key, the address and the first event number
// (0 when the reply has none), or an error text.
boost::asio::awaitable<corvane::Result<LongPollServer, std::string>> get_long_poll_server(const VkBot& bot);

}  // namespace brenlow::vk
