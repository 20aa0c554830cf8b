// Per-chat workers: commands, the conversation road and the typing indicator.
#include "brenlow/telegram/worker.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "brenlow/channels/interval.hpp"
#include "brenlow/channels/scoped_task.hpp"
#include "brenlow/identity/user_registry.hpp"
#include "brenlow/telegram/send.hpp"
#include "brenlow/telegram/sink.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/process.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/turn_runner.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane/values/budget.hpp"
#include "telegram/log_target.hpp"

namespace brenlow::telegram {
namespace {

// Telegram drops the typing sign after about 5 seconds, so it is renewed a little sooner.
constexpr auto kTypingPeriod = std::chrono::seconds(4);

boost::asio::awaitable<void> send_help(BotRef bot, std::int64_t chat) {
    std::shared_ptr<corvane::TemplateShelf> templates = bot->parts.templates;
    auto agent = co_await templates->get(bot->template_name);
    // Stays empty when the template is not found or has no welcome; the help then lists just the
    // commands.
    std::optional<std::string> welcome;
    if (agent) welcome = agent->welcome;
    std::string text = help_text(welcome);
    co_await send_html(bot, chat, std::move(text));
}

boost::asio::awaitable<void> reset_session(BotRef bot, std::int64_t chat) {
    const std::string session_id = chat_session_id(*bot, chat);
    std::shared_ptr<corvane::Conversations> conversations = bot->parts.conversations;
    // False means there was no session to close, which the user is told instead of getting an
    // error.
    const bool closed = co_await conversations->close_session(session_id);
    if (closed) {
        corvane::log::info(kTarget, "session reset via telegram", {{"chat", chat}, {"template", bot->template_name}});
        co_await send_plain(bot, chat, "Диалог сброшен — начинаем с чистого листа 🙂");
    } else {
        co_await send_plain(bot, chat, "Активной сессии и так нет.");
    }
}

// Tells three states apart: no session, a session whose process is gone, and a live process with
// figures to show.
boost::asio::awaitable<void> send_status(BotRef bot, std::int64_t chat) {
    auto session = bot->parts.sessions->get(chat_session_id(*bot, chat));
    if (!session) {
        co_await send_plain(bot, chat, "Активной сессии нет — напишите что-нибудь, чтобы начать.");
        co_return;
    }
    // The callback copies the figures into a value, so no reference to the process is held while
    // the message is sent.
    auto figures = bot->parts.processes->with_shared(session->pid, [](const corvane::Process& p) {
        return StatusFigures{p.state.to_string(),       p.context.messages.size(), p.budget.spent_total,
                             p.budget.max_per_turn,     p.budget.max_total,        p.tools.size(),
                             p.cost_tracker.monetary_micros};
    });
    if (!figures) {
        co_await send_plain(bot, chat, "Сессия есть, но процесс завершён.");
        co_return;
    }
    co_await send_plain(bot, chat, status_text(*figures));
}

// Runs one user message through the kernel: resolve the user, create or find the session, inject
// the message, then stream the turn into a sink. Both references point into the message held by
// handle_telegram_message, which waits for this to end.
boost::asio::awaitable<void> converse(BotRef bot, const TgMessage& message, const std::string& text) {
    const channels::Services& parts = bot->parts;
    const std::int64_t chat = message.chat.id;
    const std::string session_id = chat_session_id(*bot, chat);
    // Without a sender the chat id stands in. In a private chat, the one kind that is let through
    // to here, the two numbers are the same.
    const std::int64_t user_number = message.from ? message.from->id : chat;
    const std::string external = "tg:" + std::to_string(user_number);
    // A user the registry does not resolve goes on under the external name, such as "tg:42".
    const std::string user =
        (co_await identity::resolve_user_async(user_registry_of(parts), corvane::Origin::Telegram, external)).value_or(external);
    corvane::TemplateVars vars{{"user_id", user}};

    auto created = co_await parts.conversations->create_session(session_id, bot->template_name, user, std::move(vars));
    if (!created) {
        co_await send_plain(bot, chat, "⚠️ Не удалось создать сессию: " + created.error().to_string());
        co_return;
    }
    const auto [pid, is_new] = *created;
    // The welcome is sent when this message created the session, and before the message is
    // injected, so it comes ahead of the first answer.
    if (is_new) {
        auto welcome = parts.processes->with_shared(pid, [](const corvane::Process& p) { return p.welcome; });
        // Two levels of optional: the outer is empty when the process is gone, the inner when it
        // has no welcome.
        if (welcome && *welcome) co_await send_html(bot, chat, **welcome);
    }

    // The message has to be in the process before the turn runs below, as the turn is given just
    // the pid.
    auto sent = co_await parts.conversations->send_message(pid, corvane::Message::user(text));
    if (!sent) {
        const std::string error = sent.error().to_string();
        corvane::log::warn(kTarget, "failed to inject message", {{"pid", pid.short_str()}, {"error", error}});
        co_await send_plain(bot, chat, "⚠️ Ошибка: " + error);
        co_return;
    }
    // A suppressed message without a reply starts no turn. Its notice, if it has visible text, is
    // all the user gets.
    if (sent->suppressed && !sent->reply) {
        if (sent->notice && !corvane::util::is_blank(*sent->notice)) co_await send_html(bot, chat, *sent->notice);
        co_return;
    }

    auto agent = co_await parts.templates->get(bot->template_name);
    std::optional<corvane::config::BudgetMessagesConfig> budget_messages;
    if (agent) budget_messages = agent->budget_messages;
    // Owns the background typing loop, which has no end of its own. The optional stays empty when
    // the typing sign is switched off.
    std::optional<channels::ScopedTask> typing;
    if (bot->config.show_typing) {
        // Awaited once before the loop starts, so the sign is requested before the turn begins.
        co_await send_chat_action(bot, chat, "typing");
        const auto executor = co_await boost::asio::this_coro::executor;
        typing.emplace(executor, run_typing_loop(bot, chat));
    }
    auto sink = std::make_shared<TelegramTurnSink>(bot, chat, pid, std::move(budget_messages));
    co_await parts.runner->run_and_stream(pid, sink, true);
    // Ends the typing loop before the text left in the sink is flushed, so the sign is not renewed
    // behind the last message.
    typing.reset();
    while (!sink->buffer_empty()) co_await sink->flush();
}

}  // namespace

// Builds the key of a chat's session: template "helper" and chat 42 give "tg:helper:42". Messages,
// /reset and /status must all use it, or they would look at different sessions.
std::string chat_session_id(const TelegramBot& bot, std::int64_t chat) {
    return "tg:" + bot.template_name + ":" + std::to_string(chat);
}

// Returns the command word without a bot name, or nothing for ordinary text: "/reset@some_bot now"
// gives "/reset".
std::optional<std::string> extract_command(std::string_view text, const std::vector<TgEntity>& entities) {
    // When Telegram sent entities, one of them must be a command at offset 0; a text with just a
    // link or bold words is then no command. Without entities the text alone decides.
    if (!entities.empty()) {
        const bool command_first = std::any_of(entities.begin(), entities.end(), [](const TgEntity& e) {
            return e.type == "bot_command" && e.offset == 0;
        });
        if (!command_first) return std::nullopt;
    }
    std::size_t i = 0;
    // Also hands back the byte length of the character at `at`, by which the two loops step. This
    // keeps them on character boundaries in multi-byte text.
    auto space_at = [&](std::size_t at, std::size_t& len) {
        char32_t c = 0;
        len = corvane::util::decode_utf8_at(text, at, c);
        return corvane::util::is_unicode_space(c);
    };
    std::size_t len = 0;
    while (i < text.size() && space_at(i, len)) i += len;
    const std::size_t start = i;
    while (i < text.size() && !space_at(i, len)) i += len;
    const std::string_view word = text.substr(start, i - start);
    // The emptiness test comes first, since `front` on an empty view is undefined; a text of white
    // space ends here.
    if (word.empty() || word.front() != '/') return std::nullopt;
    // Without an @ the search gives npos, and the whole word is kept.
    return std::string(word.substr(0, word.find('@')));
}

std::string help_text(const std::optional<std::string>& welcome) {
    std::string out;
    if (welcome) out += *welcome + "\n\n";
    out += "Доступные команды:\n/start — помощь\n/reset — сбросить диалог\n/status — состояние агента и бюджет";
    return out;
}

std::string status_text(const StatusFigures& f) {
    char cost[64];
    // Millionths become whole units with four decimals: 1234567 gives 1.2346.
    std::snprintf(cost, sizeof cost, "%.4f", static_cast<double>(f.monetary_micros) / 1'000'000.0);
    std::string out = "Состояние: " + f.state;
    out += "\nСообщений в контексте: " + std::to_string(f.context_messages);
    out += "\nТокенов в этом ходу: " + std::to_string(f.spent_total);
    // The largest value is how an unlimited turn is kept, not a real limit.
    if (f.max_per_turn == corvane::kU32Max) out += " (без ограничения)";
    else out += "/" + std::to_string(f.max_per_turn);
    out += "\nВсего потрачено: " + std::to_string(f.spent_total);
    // Without a total limit the spent amount stands alone.
    if (f.max_total) out += "/" + std::to_string(*f.max_total);
    out += "\nИнструментов: " + std::to_string(f.tools);
    out += "\nСтоимость: $" + std::string(cost);
    return out;
}

// Sends one queued message down its road: a fixed answer for anything without text, a command
// handler, or the conversation. An unknown command gets a hint and does not reach the agent.
boost::asio::awaitable<void> handle_telegram_message(BotRef bot, TgMessage message) {
    const std::int64_t chat = message.chat.id;
    if (!message.text || message.text->empty()) {
        co_await send_plain(bot, chat, "Я понимаю только текстовые сообщения 🙂");
        co_return;
    }
    // A lasting empty list lets both branches of the choice below name an existing vector, so no
    // entities are copied.
    static const std::vector<TgEntity> kNoEntities;
    auto command = extract_command(*message.text, message.entities ? *message.entities : kNoEntities);
    if (!command) {
        co_await converse(bot, message, *message.text);
    } else if (*command == "/start" || *command == "/help") {
        co_await send_help(bot, chat);
    } else if (*command == "/reset" || *command == "/stop") {
        co_await reset_session(bot, chat);
    } else if (*command == "/status") {
        co_await send_status(bot, chat);
    } else {
        co_await send_plain(bot, chat, "Неизвестная команда " + *command + ". Доступно: /start, /reset, /status");
    }
}

// Handles a chat's messages strictly one at a time, so answers keep the order of the questions. A
// command sent during a turn waits until that turn has finished.
boost::asio::awaitable<void> run_chat_worker(BotRef bot, ChatQueueReceiver queue) {
    for (;;) {
        auto message = co_await queue.recv();
        // No message means that the queue is closed, and the worker ends normally.
        if (!message) co_return;
        co_await handle_telegram_message(bot, std::move(*message));
    }
}

// Asks Telegram to show an activity such as typing. It is a courtesy to the user, so neither a
// transport failure nor a refusal is reported or retried.
boost::asio::awaitable<void> send_chat_action(BotRef bot, std::int64_t chat, std::string action) {
    corvane::Json body = corvane::Json::object();
    body["chat_id"] = chat;
    body["action"] = std::move(action);
    corvane::http::Request request;
    request.method = "POST";
    request.url = bot->method_url("sendChatAction");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = corvane::to_json_text(body);
    // Has its own time limit, separate from that of the message sends, because converse waits for
    // the first call before it starts the turn.
    request.timeout = bot->settings.chat_action_timeout;
    auto response = co_await bot->client.send(std::move(request));
    if (response) co_await response->read_all();
}

// Never returns by itself; it runs until the ScopedTask in converse is reset or destroyed.
boost::asio::awaitable<void> run_typing_loop(BotRef bot, std::int64_t chat) {
    channels::IntervalTicker ticker(kTypingPeriod);
    for (;;) {
        co_await ticker.tick();
        co_await send_chat_action(bot, chat, "typing");
    }
}

}  // namespace brenlow::telegram
