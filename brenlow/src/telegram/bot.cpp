/*
 * Sets up the Telegram bot object and forms its request URLs. The API address read from the
 * environment travels in the settings through create into the bot, where method_url joins it with
 * the token. Such a URL contains the token, and redact takes it out of a text.
 */
#include "brenlow/telegram/bot.hpp"

#include "corvane/platform/env.hpp"

namespace brenlow::telegram {

TelegramSettings TelegramSettings::from_env() {
    TelegramSettings settings;
    // An unset or empty variable leaves the default api_url. Trailing slashes are cut because
    // method_url adds its own.
    if (auto url = corvane::platform::get_env("CORVANE_TELEGRAM_API_URL"); url && !url->empty()) {
        while (url->size() > 1 && url->back() == '/') url->pop_back();
        settings.api_url = *url;
    }
    return settings;
}

std::shared_ptr<TelegramBot> TelegramBot::create(std::string token, std::string template_name,
                                                 TelegramConfig config,
                                                 channels::Services parts, TelegramSettings settings) {
    auto bot = std::make_shared<TelegramBot>();
    bot->token = std::move(token);
    bot->template_name = std::move(template_name);
    bot->config = std::move(config);
    bot->parts = std::move(parts);
    bot->settings = std::move(settings);
    return bot;
}

// With api_url "base", token "T" and method "getMe" this gives "base/botT/getMe".
std::string TelegramBot::method_url(std::string_view method) const {
    std::string url = settings.api_url;
    url.append("/bot").append(token).append("/").append(method);
    return url;
}

std::string TelegramBot::redact(std::string_view text) const {
    std::string out(text);
    // An empty token would match at every position, and the loop below would insert markers
    // without end.
    if (token.empty()) return out;
    constexpr std::string_view kRedacted = "<redacted>";
    // The search resumes behind the 10-character marker: after a match at 4 it goes on at 14, so
    // the marker's own text is never matched.
    for (std::size_t pos = out.find(token); pos != std::string::npos; pos = out.find(token, pos + kRedacted.size()))
        out.replace(pos, token.size(), kRedacted);
    return out;
}

}  // namespace brenlow::telegram
