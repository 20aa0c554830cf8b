// The getUpdates loop and the hand-over of messages to chat workers.
#include "brenlow/telegram/poller.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <limits>
#include <exception>
#include <utility>

#include "brenlow/telegram/callback.hpp"
#include "brenlow/telegram/poll.hpp"
#include "brenlow/telegram/worker.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/timer.hpp"
#include "corvane/util/exception_text.hpp"
#include "telegram/log_target.hpp"

namespace brenlow::telegram {
namespace {

// In seconds, about 68 years. Counted in nanoseconds it is about 2.1e18, still below the signed
// 64-bit limit of about 9.2e18.
constexpr std::uint64_t kLongestWait = std::uint64_t{1} << 31;

// Starts the worker of a chat; a worker that ends by a failure closes its
// queue, so the chat's next message starts a fresh one.
void start_worker(const BotRef& bot, std::int64_t chat, ChatQueueReceiver receiver,
                  const boost::asio::any_io_executor& executor) {
    boost::asio::co_spawn(executor, run_chat_worker(bot, std::move(receiver)), [chat](std::exception_ptr error) {
        if (error)
            corvane::log::error(kTarget, "telegram chat worker failed",
                                {{"chat", chat}, {"error", corvane::util::exception_text(error)}});
    });
}

// One hand-over attempt under the chat map's lock; nothing in it waits.
bool hand_over(const BotRef& bot, const TgMessage& message, const boost::asio::any_io_executor& executor) {
    const std::int64_t chat = message.chat.id;
    // Held from the lookup to the insertion, so two hand-overs for one chat cannot both find no
    // queue and start two workers.
    std::lock_guard lock(bot->chats_mu);
    auto it = bot->chats.find(chat);
    if (it != bot->chats.end()) {
        if (it->second.send(message)) return true;
        // The dead entry is removed and the attempt reported as failed. The caller's second
        // attempt then finds no entry and opens a new queue.
        bot->chats.erase(it);  // its worker has ended
        return false;
    }
    auto [sender, receiver] = corvane::async::make_unbounded<TgMessage>();
    // The message goes into the queue before the worker starts, so the worker finds it on its
    // first receive. The map keeps a sender, and later messages of the chat go through that one.
    if (!sender.send(message)) return false;
    bot->chats.emplace(chat, sender);
    start_worker(bot, chat, std::move(receiver), executor);
    return true;
}

}  // namespace

// Filters a message and queues it for its chat's worker. It returns once the message is queued,
// without waiting for the answer, so a long turn in one chat does not hold up polling.
boost::asio::awaitable<void> dispatch_telegram_message(BotRef bot, TgMessage message) {
    const std::int64_t chat = message.chat.id;
    if (message.chat.type != "private") {
        corvane::log::debug(kTarget, "ignoring message in non-private chat", {{"chat", chat}});
        co_return;
    }
    if (message.is_service()) {
        // A pin, a payment, a changed timer and the like: nothing to answer.
        corvane::log::debug(kTarget, "ignoring service message", {{"chat", chat}});
        co_return;
    }
    // A message without a sender is checked against the allowlist as user 0.
    const std::int64_t user = message.from ? message.from->id : 0;
    if (!bot->config.admits_user(user)) {
        corvane::log::warn(kTarget, "user not in allowlist — ignoring", {{"chat", chat}, {"user", user}});
        co_return;
    }
    auto executor = co_await boost::asio::this_coro::executor;
    // Two attempts cover a worker that has ended: the first removes its closed queue, the second
    // creates a queue and starts a worker.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (hand_over(bot, message, executor)) co_return;
    corvane::log::warn(kTarget, "failed to enqueue telegram message", {{"chat", chat}});
}

// Polls until a fatal reply. Updates of a batch are handled one after another, in the order
// received, which keeps the messages of a chat in order in its queue.
boost::asio::awaitable<void> run_telegram_poller(BotRef bot) {
    corvane::log::info(kTarget, "telegram poller started", {{"template", bot->template_name}});
    std::int64_t offset = 0;
    for (;;) {
        PollOutcome outcome = co_await poll_updates(*bot, offset);
        if (auto* retry = std::get_if<PollRetry>(&outcome)) {
            corvane::log::warn(kTarget, "telegram poll failed — retrying",
                               {{"template", bot->template_name}, {"secs", retry->secs}});
            // Held far below the clock's range however long the API asks to wait.
            const auto secs = std::min<std::uint64_t>(retry->secs, kLongestWait);
            co_await corvane::platform::sleep_for(std::chrono::seconds(static_cast<std::int64_t>(secs)));
            // The offset is unchanged here, so the next poll asks for the same updates.
            continue;
        }
        if (std::holds_alternative<PollFatal>(outcome)) {
            corvane::log::error(kTarget, "fatal telegram error — poller stopped", {{"template", bot->template_name}});
            co_return;
        }
        for (Update& update : std::get<PollUpdates>(outcome).updates) {
            // The offset sent with the next poll is one past the highest id seen, which confirms
            // the earlier updates to the API: after ids 7 and 9 it is 10. An id at the type's
            // maximum is left out because adding 1 would overflow. The offset also moves for
            // updates that carry neither a message nor a callback query, so they are not delivered
            // again.
            if (update.update_id < std::numeric_limits<std::int64_t>::max())
                offset = std::max(offset, update.update_id + 1);
            if (update.message) {
                co_await dispatch_telegram_message(bot, std::move(*update.message));
            } else if (update.callback_query) {
                co_await handle_callback_query(bot, std::move(*update.callback_query));
            }
        }
    }
}

boost::asio::awaitable<void> run_telegram_bot(std::shared_ptr<const TelegramBot> bot) {
    co_await run_telegram_poller(std::move(bot));
}

}  // namespace brenlow::telegram
