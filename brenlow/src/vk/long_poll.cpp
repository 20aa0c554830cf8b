#include "brenlow/vk/long_poll.hpp"

#include <utility>

#include "brenlow/vk/api.hpp"

namespace brenlow::vk {

boost::asio::awaitable<corvane::Result<LongPollServer, std::string>> get_long_poll_server(const VkBot& bot) {
    Params params;
    if (bot.group_id != 0) params.emplace_back("group_id", std::to_string(bot.group_id));
    auto value = co_await vk_api_call(bot, "groups.getLongPollServer", std::move(params));
    if (!value) co_return corvane::Err{std::move(value.error())};
    const corvane::Json& reply = *value;
    auto member = [&](const char* name) -> const corvane::Json* {
        if (!reply.is_object()) return nullptr;
        auto it = reply.find(name);
        return it == reply.end() ? nullptr : &*it;
    };
    const corvane::Json* key = member("key");
    if (!key || !key->is_string()) co_return corvane::Err{std::string("getLongPollServer: no key")};
    const corvane::Json* server = member("server");
    if (!server || !server->is_string()) co_return corvane::Err{std::string("getLongPollServer: no server")};
    LongPollServer found;
    found.key = key->get<std::string>();
    found.server = server->get<std::string>();
    if (const corvane::Json* ts = member("ts")) found.ts = parse_ts(*ts).value_or(0);
    co_return found;
}

}  // namespace brenlow::vk
