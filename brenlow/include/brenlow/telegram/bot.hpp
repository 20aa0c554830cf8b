#pragma once
// One agent's Telegram bot: what its poller, chat workers, turn sinks and
// load-more presses share. Only the continuation store changes after start-up.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "brenlow/chat/continuation.hpp"
#include "corvane/config/telegram_config.hpp"
#include "corvane/http/client.hpp"
#include "corvane/kernel/kernel.hpp"

namespace brenlow::telegram {

// Where the Bot API is and how long its calls may take.
struct TelegramSettings {
    std::string api_url = "https://api.telegram.org";
    std::chrono::milliseconds get_updates_timeout{std::chrono::seconds(70)};  // the 50 s hold and a margin
    std::chrono::milliseconds call_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds chat_action_timeout{std::chrono::seconds(10)};

    // CORVANE_TELEGRAM_API_URL replaces the address (a trailing "/" dropped).
    static TelegramSettings from_env();
};

struct TelegramBot {
    std::string token;
    std::string template_name;  // the agent's name: the template of the bot's sessions
    corvane::config::TelegramConfig config;
    std::shared_ptr<corvane::Kernel> kernel;
    corvane::http::Client client;
    std::shared_ptr<continuation::ContinuationStore> continuations;
    TelegramSettings settings;

    // The address of a Bot API method: endpoint, "/bot", token, "/", method.
    std::string method_url(std::string_view method) const;
    // The text with every occurrence of the token replaced by "<redacted>":
    // what the bot logs never holds its token.
    std::string redact(std::string_view text) const;
};

}  // namespace brenlow::telegram
