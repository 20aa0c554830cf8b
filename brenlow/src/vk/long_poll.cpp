/*
 * Receives VK events by long polling and passes messages to one worker per conversation. An outer
 * loop fetches a server address and key, and an inner loop polls with them, carrying the event
 * number ts from reply to reply until the server asks for a new key. Each admitted message goes
 * into its peer's queue, which is created together with its worker on first use. The peer map is
 * shared and is touched under its lock.
 */
#include "brenlow/vk/long_poll.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "brenlow/channels/stream_buffer.hpp"
#include "brenlow/vk/api.hpp"
#include "brenlow/vk/worker.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/timer.hpp"
#include "corvane/util/exception_text.hpp"
#include "corvane_tools/vk/vk_tool.hpp"
#include "vk/log_target.hpp"

namespace brenlow::vk {
namespace {

// The first pause follows a failed poll, the second a failed fetch of server and key.
constexpr std::uint32_t kPollRetrySecs = 2;
constexpr auto kConnectRetry = std::chrono::seconds(5);

// Starts the worker of a conversation; a worker that ends by a failure
// closes its queue, so the conversation's next message starts a fresh one.
void start_worker(const VkBotRef& bot, std::int64_t peer, PeerQueueReceiver receiver,
                  const boost::asio::any_io_executor& executor) {
    // The handler runs after this function has returned, so it holds the peer by value. It logs
    // the worker's exception instead of rethrowing it into the executor.
    boost::asio::co_spawn(executor, run_vk_worker(bot, std::move(receiver)), [peer](std::exception_ptr error) {
        if (error)
            corvane::log::error(kTarget, "vk peer worker failed",
                                {{"peer", peer}, {"error", corvane::util::exception_text(error)}});
    });
}

// One hand-over attempt under the peer map's lock; nothing in it waits.
bool hand_over(const VkBotRef& bot, const VkIncoming& message, const boost::asio::any_io_executor& executor) {
    // Lookup and insertion share one lock, so two messages of a new peer cannot start two workers.
    std::lock_guard lock(bot->peers_mu);
    auto it = bot->peers.find(message.peer_id);
    if (it != bot->peers.end()) {
        // A refused send means the receiving side is gone. The entry is erased and false returned,
        // so that the next attempt builds a new queue.
        if (it->second.send(message)) return true;
        bot->peers.erase(it);  // its worker has ended
        return false;
    }
    auto [sender, receiver] = corvane::async::make_unbounded<VkIncoming>();
    // The message is queued before the worker starts, so the worker finds it waiting.
    if (!sender.send(message)) return false;
    bot->peers.emplace(message.peer_id, sender);
    start_worker(bot, message.peer_id, std::move(receiver), executor);
    return true;
}

// The a_check address: the server's address with the query appended.
std::string check_url(const std::string& server, const std::string& key, std::int64_t ts, std::uint32_t wait) {
    const corvane::tools::vk_tool::Pairs query{{"act", "a_check"},         {"key", key},       {"ts", std::to_string(ts)},
                                               {"wait", std::to_string(wait)}, {"mode", "2"}, {"version", "3"}};
    // The server's address may already hold a query, in which case the fields are joined with "&".
    const char separator = server.find('?') == std::string::npos ? '?' : '&';
    return server + separator + corvane::tools::vk_tool::form_body(query);
}

}  // namespace

// Key and server are required; a missing or unreadable ts becomes 0.
boost::asio::awaitable<corvane::Result<LongPollServer, std::string>> get_long_poll_server(const VkBot& bot) {
    Params params;
    if (bot.group_id != 0) params.emplace_back("group_id", std::to_string(bot.group_id));
    auto value = co_await vk_api_call(bot, "groups.getLongPollServer", std::move(params));
    if (!value) co_return corvane::Err{std::move(value.error())};
    const corvane::Json& reply = *value;
    // Returns a pointer into the reply, valid while `value` lives. The object test covers the null
    // value that vk_api_call returns as success.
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

// Does one poll and tells the loop what to do next: go on with a new ts, retry after a pause, or
// fetch a new key. Bot, server and key are held by value, so they stay alive across the awaits.
boost::asio::awaitable<PollOutcome> poll_once(VkBotRef bot, std::string server, std::string key, std::int64_t ts,
                                              std::uint32_t wait) {
    corvane::http::Request request;
    request.method = "GET";
    request.url = check_url(server, key, ts, wait);
    // The server may hold the request for `wait` seconds before answering, so the client waits
    // longer: 25 with a margin of 10 gives 35.
    request.timeout = std::chrono::seconds(wait) + bot->settings.poll_margin;
    auto response = co_await bot->client.send(std::move(request));
    if (!response) {
        corvane::log::warn(kTarget, "vk long poll network error", {{"error", response.error()}});
        co_return PollRetry{kPollRetrySecs};
    }
    auto body = co_await response->read_body();
    if (!body) {
        corvane::log::warn(kTarget, "vk long poll bad body", {{"error", body.error()}});
        co_return PollRetry{kPollRetrySecs};
    }
    auto read = read_check_reply_text(*body, ts);
    if (!read) {
        corvane::log::warn(kTarget, "vk long poll bad body", {{"error", read.error()}});
        co_return PollRetry{kPollRetrySecs};
    }
    CheckReply& reply = *read;
    // A reset reply carries no messages and no usable ts, so it is handled before both.
    if (reply.reset != CheckReset::None) co_return PollReset{reply.reset == CheckReset::KeyAndTs};
    for (const std::string& type : reply.unread_types)
        if (bot->first_unread(type))
            corvane::log::warn(kTarget, "vk event not read — skipped", {{"template", bot->template_name}, {"type", type}});
    // Messages are dispatched in the order received, and ts advances after the last one.
    for (VkIncoming& message : reply.messages) co_await dispatch_vk_message(bot, std::move(message));
    co_return PollContinue{reply.ts};
}

boost::asio::awaitable<void> dispatch_vk_message(VkBotRef bot, VkIncoming message) {
    corvane::log::info(kTarget, "vk message received",
                       {{"template", bot->template_name},
                        {"peer", message.peer_id},
                        {"from", message.from_id},
                        {"text_len", static_cast<std::int64_t>(channels::count_chars(message.text))}});
    // Checked before hand-over, so a user who is not admitted never gets a queue or a worker.
    if (!bot->config.admits_user(message.from_id)) {
        corvane::log::warn(kTarget, "user not in allowlist — ignoring",
                           {{"peer", message.peer_id}, {"user", message.from_id}});
        co_return;
    }
    auto executor = co_await boost::asio::this_coro::executor;
    // The first attempt may meet the queue of an ended worker and remove it; the second then
    // creates a fresh one.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (hand_over(bot, message, executor)) co_return;
    corvane::log::warn(kTarget, "failed to enqueue vk message", {{"peer", message.peer_id}});
}

// Loops without a normal end; errors from the API and the network lead to a pause and another try.
boost::asio::awaitable<void> run_vk_long_poll(VkBotRef bot) {
    corvane::log::info(kTarget, "vk long poll started", {{"template", bot->template_name}});
    const std::uint32_t wait = long_poll_wait(bot->config.poll_wait);
    // The event number kept across a new key (`failed` 2), so that no event
    // between the old key's last reply and the new key is skipped.
    std::optional<std::int64_t> kept_ts;
    for (;;) {
        auto fetched = co_await get_long_poll_server(*bot);
        if (!fetched) {
            corvane::log::warn(kTarget, "vk getLongPollServer failed — retrying",
                               {{"template", bot->template_name}, {"error", fetched.error()}});
            co_await corvane::platform::sleep_for(kConnectRetry);
            // kept_ts is still set here, so it survives any number of failed fetches.
            continue;
        }
        corvane::log::info(kTarget, "vk long poll connected", {{"template", bot->template_name}});
        const LongPollServer server = std::move(*fetched);
        // After `failed` 2 at ts 120, polling resumes at 120 under the new key; otherwise the
        // server's own ts is used.
        std::int64_t ts = kept_ts.value_or(server.ts);
        // Cleared once used, so that a later reset asking for a new ts does not pick up this old
        // number.
        kept_ts.reset();
        for (;;) {
            PollOutcome outcome = co_await poll_once(bot, server.server, server.key, ts, wait);
            if (auto* next = std::get_if<PollContinue>(&outcome)) {
                ts = next->ts;
            } else if (auto* retry = std::get_if<PollRetry>(&outcome)) {
                corvane::log::warn(kTarget, "vk long poll failed — retrying",
                                   {{"template", bot->template_name}, {"secs", static_cast<std::int64_t>(retry->secs)}});
                // ts stays as it was, so the next poll asks for the same events again.
                co_await corvane::platform::sleep_for(std::chrono::seconds(retry->secs));
            } else {
                corvane::log::warn(kTarget, "vk long poll server reset — reconnecting",
                                   {{"template", bot->template_name}});
                if (!std::get<PollReset>(outcome).new_ts) kept_ts = ts;
                break;
            }
        }
    }
}

boost::asio::awaitable<void> run_vk_bot(std::shared_ptr<const VkBot> bot) {
    co_await run_vk_long_poll(std::move(bot));
}

}  // namespace brenlow::vk
