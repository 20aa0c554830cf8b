#pragma once
// One agent's Telegram bot: what its poller, chat workers, turn sinks and
// load-more presses share. Only the continuation store and the chat queues
// change after start-up.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "brenlow/channels/api_client.hpp"
#include "brenlow/channels/services.hpp"
#include "brenlow/chat/continuation.hpp"
#include "brenlow/telegram/records.hpp"
#include "brenlow/visual/chart_image.hpp"
#include "corvane/api/chart.hpp"
#include "corvane/async/mpsc.hpp"
#include "brenlow/telegram/settings.hpp"
#include "corvane/http/client.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::telegram {

// Where the Bot API is and how long its calls may take. A call that runs out
// of time counts as a call that got no reply.
struct TelegramSettings {
    std::string api_url = "https://api.telegram.org";
    std::chrono::milliseconds get_updates_timeout{std::chrono::seconds(70)};  // the 50 s hold and a margin
    std::chrono::milliseconds call_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds chat_action_timeout{std::chrono::seconds(10)};
    // A send the Bot API refuses for the rate (429, `retry_after`) is sent
    // again after the wait it names, at most this often in all and while the
    // waits add up to no more than this.
    int rate_limit_tries = 5;
    std::chrono::seconds rate_limit_wait{60};

    // CORVANE_TELEGRAM_API_URL replaces the address (a trailing "/" dropped).
    static TelegramSettings from_env();
};

using visual::ChartRenderer;

using ChatQueueSender = corvane::async::UnboundedSender<TgMessage>;
using ChatQueueReceiver = corvane::async::UnboundedReceiver<TgMessage>;

struct TelegramBot {
    std::string token;
    std::string template_name;  // the agent's name: the template of the bot's sessions
    TelegramConfig config;
    channels::Services parts;  // what the bot reads of the kernel
    corvane::http::Client client{channels::api_client_options()};
    std::shared_ptr<chat::ContinuationStore> continuations = chat::new_store();
    TelegramSettings settings;
    ChartRenderer render_chart = visual::render_chart_png;  // tests put a double here

    // The sending end of each chat's queue. The lock is held for one hand-over
    // at a time and never across a suspension (sending never waits).
    mutable std::mutex chats_mu;
    mutable std::unordered_map<std::int64_t, ChatQueueSender> chats;

    // A bot with an empty continuation store and no chats.
    static std::shared_ptr<TelegramBot> create(std::string token, std::string template_name,
                                               TelegramConfig config,
                                               channels::Services parts, TelegramSettings settings);

    // The address of a Bot API method: endpoint, "/bot", token, "/", method.
    std::string method_url(std::string_view method) const;
    // The text with every occurrence of the token replaced by "<redacted>":
    // what the bot logs never holds its token.
    std::string redact(std::string_view text) const;
};

using BotRef = std::shared_ptr<const TelegramBot>;

}  // namespace brenlow::telegram
