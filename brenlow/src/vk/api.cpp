/*
 * Calls VK API methods over HTTP and builds message sending on top. One request function adds the
 * common fields, posts the form and unpacks the reply; a plain wrapper reduces its error to text,
 * and a paced one also waits and repeats on the rate limit. Text messages are turned into plain
 * text, cut into pieces and sent through the paced path, while the typing notice takes the plain
 * one. The bot is passed by reference, so it must outlive every awaited call.
 */
#include "brenlow/vk/api.hpp"

#include <atomic>
#include <limits>
#include <string_view>

#include "brenlow/channels/cut_text.hpp"
#include "brenlow/vk/markdown.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/timer.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane_tools/vk/vk_tool.hpp"
#include "vk/log_target.hpp"

namespace brenlow::vk {
namespace {

std::string error_message(const corvane::Json& error) {
    if (!error.is_object()) return "unknown";
    auto it = error.find("error_msg");
    return it != error.end() && it->is_string() ? it->get<std::string>() : std::string("unknown");
}

}  // namespace

// Gives 0 for a missing member, a non-integer or a value above the int64 range, so callers cannot
// tell these from a real 0.
std::int64_t int64_member(const corvane::Json& object, const char* name) {
    if (!object.is_object()) return 0;
    auto it = object.find(name);
    if (it == object.end()) return 0;
    // Unsigned values are tested first because they also count as integers, and reading a large
    // one as int64 would wrap to a negative number.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(value)
                   : 0;
    }
    return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// An error carries VK's own code when the reply has an "error" member, and 0 when the request, the
// body or its JSON failed. Method and params are taken by value, so they live in the coroutine
// while it is suspended.
boost::asio::awaitable<corvane::Result<corvane::Json, VkCallError>> vk_api_request(const VkBot& bot, std::string method,
                                                                                   Params params) {
    Params fields{{"access_token", bot.token}, {"v", kApiVersion}, {"lang", "ru"}};
    if (bot.group_id != 0) fields.emplace_back("group_id", std::to_string(bot.group_id));
    // The caller's fields follow the common ones; names are not checked for duplicates.
    for (auto& pair : params) fields.push_back(std::move(pair));

    corvane::http::Request request;
    request.method = "POST";
    request.url = bot.settings.api_url + "/" + method;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = corvane::tools::vk_tool::form_body(fields);
    request.timeout = bot.settings.call_timeout;
    auto response = co_await bot.client.send(std::move(request));
    if (!response) co_return corvane::Err{VkCallError{0, method + " network error: " + response.error()}};

    auto body = co_await response->read_body();
    if (!body) co_return corvane::Err{VkCallError{0, method + " bad response: " + body.error()}};
    auto read = corvane::read_json(*body);
    if (!read) co_return corvane::Err{VkCallError{0, method + " bad response: the body is not JSON"}};
    corvane::Json& value = *read;
    // JSON that is not an object, like an object without "response", counts as success with a null
    // value, so callers must check what they get.
    if (!value.is_object()) co_return corvane::Json();
    if (auto error = value.find("error"); error != value.end()) {
        const std::int64_t code = int64_member(*error, "error_code");
        co_return corvane::Err{VkCallError{code, method + " error " + std::to_string(code) + ": " + error_message(*error)}};
    }
    auto result = value.find("response");
    co_return result == value.end() ? corvane::Json() : std::move(*result);
}

boost::asio::awaitable<corvane::Result<corvane::Json, std::string>> vk_api_call(const VkBot& bot, std::string method,
                                                                                Params params) {
    auto result = co_await vk_api_request(bot, std::move(method), std::move(params));
    if (!result) co_return corvane::Err{std::move(result.error().text)};
    co_return std::move(*result);
}

// Repeats a call refused for its rate, doubling the pause each time, until the tries or the total
// waiting time run out. With a 500 ms pause, a 2000 ms limit and 5 tries, it waits 500 and 1000
// ms; a further 2000 would reach 3500, so the third refusal is returned. Other errors return at
// once.
boost::asio::awaitable<corvane::Result<corvane::Json, std::string>> vk_api_call_paced(const VkBot& bot,
                                                                                      std::string method, Params params) {
    std::chrono::milliseconds pause = bot.settings.rate_limit_pause;
    std::chrono::milliseconds waited{0};
    for (int tries = 1;; ++tries) {
        // Method and params are copied, not moved, because a later round needs them again. A
        // repeated messages.send therefore carries the same random_id, by which VK recognises a
        // duplicate.
        auto result = co_await vk_api_request(bot, method, params);
        if (result) co_return std::move(*result);
        if (result.error().code != kTooManyRequests || tries >= bot.settings.rate_limit_tries ||
            waited + pause > bot.settings.rate_limit_wait) {
            if (result.error().code == kTooManyRequests && tries > 1)
                result.error().text += " (" + std::to_string(tries) + " tries)";
            co_return corvane::Err{std::move(result.error().text)};
        }
        corvane::log::info(kTarget, "vk rate limit — waiting",
                           {{"method", method}, {"ms", static_cast<std::int64_t>(pause.count())}});
        co_await corvane::platform::sleep_for(pause);
        waited += pause;
        pause *= 2;
    }
}

// A failed send is logged and goes no further; the caller is not told.
boost::asio::awaitable<void> send_vk_message(const VkBot& bot, std::string text, std::int64_t peer,
                                             std::optional<std::string> attachment) {
    Params params{{"peer_id", std::to_string(peer)},
                  {"message", std::move(text)},
                  {"random_id", std::to_string(next_random_id())}};
    if (attachment) params.emplace_back("attachment", std::move(*attachment));
    auto sent = co_await vk_api_call_paced(bot, "messages.send", std::move(params));
    if (!sent) corvane::log::warn(kTarget, "messages.send failed", {{"peer", peer}, {"error", sent.error()}});
}

boost::asio::awaitable<void> send_vk_text(const VkBot& bot, std::string text, std::int64_t peer) {
    // Markdown is removed before cutting, so pieces are measured on the text that is really sent.
    const std::string plain = markdown_to_plain_text(text);
    // Pieces are awaited one after another, which keeps their order. A failed piece does not stop
    // the next.
    for (std::string& piece : channels::cut_text(plain, {kMessageLimit, channels::CutRules::Measure::Utf16, false}))
        co_await send_vk_message(bot, std::move(piece), peer);
}

boost::asio::awaitable<void> set_vk_typing(const VkBot& bot, std::int64_t peer) {
    Params params{{"peer_id", std::to_string(peer)}, {"type", "typing"}};
    // The result is dropped: a missing typing notice is harmless, and the unpaced call avoids
    // waiting on the rate limit.
    co_await vk_api_call(bot, "messages.setActivity", std::move(params));
}

std::int64_t next_random_id(std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return static_cast<std::int64_t>(corvane::tools::vk_tool::random_id_at(seconds));
}

}  // namespace brenlow::vk
