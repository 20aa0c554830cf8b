/*
 * Handles incoming VK messages, one at a time for each queue. run_vk_worker finishes a message
 * before it takes the next, so the turns of one queue never overlap. handle_vk_message finds the
 * user, opens or resumes the session, hands the text to the kernel and streams the answer through
 * a VkTurnSink while a side task keeps the typing sign alive. When the session or the message is
 * refused, the chat is told and only that message ends.
 */
#include "brenlow/vk/worker.hpp"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "brenlow/channels/interval.hpp"
#include "brenlow/channels/scoped_task.hpp"
#include "brenlow/channels/stream_buffer.hpp"
#include "brenlow/identity/user_registry.hpp"
#include "brenlow/vk/api.hpp"
#include "brenlow/vk/sink.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/process.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/turn_runner.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"
#include "vk/log_target.hpp"

namespace brenlow::vk {
namespace {

constexpr auto kTypingPeriod = std::chrono::seconds(4);

// The user a conversation's session is resumed for. Every member of a group
// conversation writes into the one session, which belongs to whoever wrote
// first; a session this channel did not create (its owner is no VK user)
// stays its owner's, and the kernel refuses it.
std::optional<std::string> conversation_owner(const VkBot& bot, const std::string& session_id,
                                              const std::string& user) {
    auto existing = bot.parts.sessions->get(session_id);
    // When vk:9 writes in a conversation whose session belongs to vk:7, the result is vk:7.
    if (existing && existing->user_id && existing->user_id->starts_with("vk:")) return existing->user_id;
    return user;
}

}  // namespace

// The id depends on the template and the peer alone, so a later message finds the same session
// again: template "helper" and peer 42 give "vk:helper:42".
std::string vk_session_id(const VkBot& bot, std::int64_t peer) {
    return "vk:" + bot.template_name + ":" + std::to_string(peer);
}

boost::asio::awaitable<void> handle_vk_message(VkBotRef bot, VkIncoming message) {
    // A blank message ends here, before a session is created or a reply is sent.
    if (corvane::util::is_blank(message.text)) co_return;
    const channels::Services& parts = bot->parts;
    const std::int64_t peer = message.peer_id;
    const std::string session_id = vk_session_id(*bot, peer);
    const std::string external = "vk:" + std::to_string(message.from_id);
    // Without a resolved user the VK id itself, such as "vk:7", stands in.
    const std::string user =
        (co_await identity::resolve_user_async(user_registry_of(parts), corvane::Origin::Vk, external)).value_or(external);
    // The variable names whoever wrote this message, which in a group need not be the session's
    // owner.
    corvane::TemplateVars vars{{"user_id", user}};

    auto created = co_await parts.conversations->create_session(
        session_id, bot->template_name, conversation_owner(*bot, session_id, user), std::move(vars));
    if (!created) {
        co_await send_vk_text(*bot, "\u26A0\uFE0F Не удалось создать сессию: " + created.error().to_string(), peer);
        co_return;
    }
    const auto [pid, is_new] = *created;
    // The welcome belongs to a newly created process and goes out before the message is handed on,
    // so it precedes the answer.
    if (is_new) {
        // The text is copied out under the table's shared access, so the sending, which suspends,
        // happens outside it. The outer optional is empty when there is no such process, the inner
        // one when it has no welcome.
        auto welcome = parts.processes->with_shared(pid, [](const corvane::Process& p) { return p.welcome; });
        if (welcome && *welcome) co_await send_vk_text(*bot, **welcome, peer);
    }

    auto sent = co_await parts.conversations->send_message(pid, corvane::Message::user(message.text));
    if (!sent) {
        const std::string error = sent.error().to_string();
        corvane::log::warn(kTarget, "failed to inject message", {{"pid", pid.short_str()}, {"error", error}});
        co_await send_vk_text(*bot, "\u26A0\uFE0F Ошибка: " + error, peer);
        co_return;
    }
    // No turn follows a suppressed message without a reply; the chat gets the notice, if there is
    // one.
    if (sent->suppressed && !sent->reply) {
        if (sent->notice && !corvane::util::is_blank(*sent->notice)) co_await send_vk_text(*bot, *sent->notice, peer);
        co_return;
    }

    auto agent = co_await parts.templates->get(bot->template_name);
    std::optional<corvane::config::BudgetMessagesConfig> budget_messages;
    // If the template cannot be fetched, the turn still runs, without budget messages of its own.
    if (agent) budget_messages = agent->budget_messages;
    std::optional<channels::ScopedTask> typing;
    if (bot->config.show_typing) {
        // Awaited before the turn starts, so the first sign does not depend on the ticker.
        co_await set_vk_typing(*bot, peer);
        const auto executor = co_await boost::asio::this_coro::executor;
        typing.emplace(executor, run_typing_loop(bot, peer));
    }
    auto sink = std::make_shared<VkTurnSink>(bot, peer, pid, std::move(budget_messages));
    const corvane::TurnOutcome outcome = co_await parts.runner->run_and_stream(pid, sink, true);
    // Stops the typing loop before the leftover text is flushed, so that it does not renew the
    // sign after the answer is out.
    typing.reset();
    while (!sink->buffer_empty()) co_await sink->flush();
    corvane::log::info(kTarget, "vk turn finished",
                       {{"template", bot->template_name},
                        {"peer", peer},
                        {"status", std::string(corvane::status_text(outcome.ended.status()))},
                        {"answer_len", static_cast<std::int64_t>(channels::count_chars(outcome.text))}});
}

boost::asio::awaitable<void> run_vk_worker(VkBotRef bot, PeerQueueReceiver queue) {
    for (;;) {
        auto message = co_await queue.recv();
        // An empty result means that the queue has ended, and the worker ends with it.
        if (!message) co_return;
        co_await handle_vk_message(bot, std::move(*message));
    }
}

// The loop has no exit of its own; it runs until the task that holds it is dropped, as
// handle_vk_message does after the turn.
boost::asio::awaitable<void> run_typing_loop(VkBotRef bot, std::int64_t peer) {
    channels::IntervalTicker ticker(kTypingPeriod);
    for (;;) {
        co_await ticker.tick();
        co_await set_vk_typing(*bot, peer);
    }
}

}  // namespace brenlow::vk
