#pragma once
// Calls of the VK API on behalf of a community bot, and the three ways the
// channel talks to a conversation: a message, reply text, the typing mark.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brenlow/vk/bot.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::vk {

inline constexpr const char* kApiVersion = "5.199";
// The longest text messages.send takes: 4096 characters, counted here in
// UTF-16 code units (a character outside the BMP as two).
inline constexpr std::size_t kMessageLimit = 4096;

using Params = std::vector<std::pair<std::string, std::string>>;

// The member `name` of a reply object when it is a whole number within 64
// signed bits, else 0 (also for anything that is not an object).
std::int64_t int64_member(const corvane::Json& object, const char* name);

// One POST of a method: the reply's `response` (null when it has none), or
// "<method> network error: …", "<method> bad response: …" or
// "<method> error <code>: <message>". No retry.
boost::asio::awaitable<corvane::Result<corvane::Json, std::string>> vk_api_call(const VkBot& bot, std::string method,
                                                                                Params params);

// The error code of VK's "Too many requests per second".
inline constexpr std::int64_t kTooManyRequests = 6;

// A failed call: VK's error code (0 when the call got no VK error: no
// response, or one that is not JSON) and the text vk_api_call yields.
struct VkCallError {
    std::int64_t code = 0;
    std::string text;
};

// vk_api_call with the failure's kind kept.
boost::asio::awaitable<corvane::Result<corvane::Json, VkCallError>> vk_api_request(const VkBot& bot, std::string method,
                                                                                   Params params);

// vk_api_call for a call that changes something (a send, an upload's
// steps): refused for the rate (error 6), it is made again after a pause,
// within the bot's bounds; VK acted on nothing it refused so, and
// messages.send keeps its random_id. The caller's task waits.
boost::asio::awaitable<corvane::Result<corvane::Json, std::string>> vk_api_call_paced(const VkBot& bot,
                                                                                      std::string method, Params params);

// messages.send; a failure is logged ("messages.send failed"), not returned.
boost::asio::awaitable<void> send_vk_message(const VkBot& bot, std::string text, std::int64_t peer,
                                             std::optional<std::string> attachment = std::nullopt);
// Markdown reply text as plain text; nothing is sent when nothing is left,
// and a text longer than kMessageLimit goes as several messages, cut at line
// ends, then sentences, then words.
boost::asio::awaitable<void> send_vk_text(const VkBot& bot, std::string text, std::int64_t peer);
// messages.setActivity "typing"; the outcome is not looked at.
boost::asio::awaitable<void> set_vk_typing(const VkBot& bot, std::int64_t peer);

// The seconds since 1970 in the high bits, a process-wide counter's low 30
// bits in the low bits.
std::int64_t next_random_id(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace brenlow::vk
