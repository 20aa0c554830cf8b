// The sinks that post to an HTTP peer: webhooks and the Telegram Bot API.
#include <chrono>

#include "brenlow/channels/api_client.hpp"
#include "brenlow/telegram/bot.hpp"
#include "brenlow/telegram/markdown.hpp"
#include "brenlow/telegram/records.hpp"
#include "brenlow/telegram/settings.hpp"
#include "corvane/http/address_guard.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/util/time_format.hpp"
#include "corvane/util/utf8.hpp"
#include "sinks.hpp"
#include "telegram_sink_kind.hpp"
#include "webhook_sink_kind.hpp"

namespace brenlow::outbound {

namespace log = corvane::log;
using corvane::Json;

namespace {

// A peer that takes the connection and never answers holds the sinks
// behind it no longer than this.
constexpr std::chrono::seconds kRequestTimeout{30};

// The variable's value when it is set and valid text; none otherwise.
std::optional<std::string> env_text(const std::string& name) {
    auto value = corvane::platform::get_env(name);
    if (!value || !corvane::util::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::string without(std::string text, const std::string& part) {
    if (part.empty()) return text;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos)) text.erase(pos, part.size());
    return text;
}

}  // namespace

const corvane::http::Client& shared_client() {
    // A reply is read whole (Telegram's) or not at all (a webhook's): one
    // longer than the messaging services' bound fails its send.
    static const corvane::http::Client client(channels::api_client_options());
    return client;
}

std::string webhook_body(const RunReport& report, corvane::platform::UtcTime now) {
    Json body = Json::object();
    body["answer"] = report.answer;
    body["cost_usd"] = cost_json(report.cost_usd);
    body["pid"] = report.pid ? Json(*report.pid) : Json(nullptr);
    body["session_id"] = report.session_id ? Json(*report.session_id) : Json(nullptr);
    body["source"] = report.source;
    body["status"] = report.status;
    body["template"] = report.template_;
    body["timestamp"] = corvane::util::format_rfc3339_offset(now);
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<std::string> telegram_messages(const RunReport& report) {
    const std::string header = "\xF0\x9F\xA4\x96 <b>" + telegram::escape_text(report.source) +
                               "</b>: " + telegram::escape_text(report.status);
    std::vector<std::string> messages = telegram::split_html_message(report.answer);
    if (messages.empty()) return {header};
    if (header.size() + 2 + messages.front().size() <= telegram::kMessageLimit)
        messages.front() = header + "\n\n" + messages.front();
    else
        messages.insert(messages.begin(), header);
    return messages;
}

boost::asio::awaitable<void> WebhookSinkKind::deliver(const SinkReach&, const WebhookSink& sink,
                                                      const RunReport& report) {
    corvane::http::Request request;
    request.method = "POST";
    request.url = sink.url;
    request.headers.emplace_back("Content-Type", "application/json");
    if (sink.token_env)
        if (auto token = env_text(*sink.token_env); token && !token->empty())
            request.headers.emplace_back("Authorization", "Bearer " + *token);
    request.body = webhook_body(report, corvane::platform::utc_now());
    request.timeout = kRequestTimeout;
    // Whoever made the job, its address passes the gate: every address the
    // name resolves to is checked and the connection pinned to one.
    auto response = co_await corvane::http::send_guarded(shared_client(), std::move(request),
                                                         corvane::tool_reach()->addresses);
    if (!response) {
        log::warn(kTarget, "webhook failed",
                  {{"source", report.source}, {"url", sink.url}, {"error", response.error().text()}});
        co_return;
    }
    // Any answer counts as delivered; its body is not read.
}

boost::asio::awaitable<void> TelegramSinkKind::deliver(const SinkReach& reach, const TelegramSink& sink,
                                                       const RunReport& report) {
    corvane::TemplateShelf& templates = *reach.templates;
    std::string token;
    if (sink.token_env) {
        token = env_text(*sink.token_env).value_or("");
    } else if (auto agent = co_await templates.get(report.template_)) {
        if (const auto& section = telegram::kAgentTelegram.of(*agent))
            token = env_text(section->token_env).value_or("");
    }
    if (token.empty()) {
        log::warn(kTarget, "telegram sink has no bot token", {{"source", report.source}});
        co_return;
    }
    telegram::TelegramBot bot;
    bot.token = token;
    bot.settings = telegram::TelegramSettings::from_env();
    const std::string url = bot.method_url("sendMessage");
    // One sendMessage; the reply body, or nothing when no reply came (then
    // logged, with neither the address nor the token).
    auto post = [&](const Json& body) -> boost::asio::awaitable<std::optional<std::string>> {
        corvane::http::Request request;
        request.method = "POST";
        request.url = url;
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
        request.timeout = kRequestTimeout;
        auto response = co_await shared_client().send(std::move(request));
        if (!response) {
            log::warn(kTarget, "telegram send failed",
                      {{"source", report.source}, {"error", bot.redact(without(response.error(), url))}});
            co_return std::nullopt;
        }
        co_return co_await response->read_all();
    };
    for (std::string& text : telegram_messages(report)) {
        Json body = Json::object();
        body["chat_id"] = sink.chat_id;
        body["text"] = std::move(text);
        body["parse_mode"] = "HTML";
        auto answer = co_await post(body);
        if (!answer) co_return;
        // Any answer counts as delivered, but HTML that Telegram cannot
        // parse goes once more as plain text, as the channel does.
        auto reply = telegram::read_send_message_reply(*answer);
        if (!reply || reply->ok || !reply->description || reply->description->find("parse") == std::string::npos)
            continue;
        body.erase("parse_mode");
        const auto plain = co_await post(body);
        if (!plain) co_return;
    }
}

std::optional<std::string> WebhookSinkKind::secrets_problem(const WebhookSink& sink, bool,
                                                           const SinkEnvCheck& env_problem) {
    return env_problem(sink.token_env);
}

std::optional<std::string> TelegramSinkKind::secrets_problem(const TelegramSink& sink, bool,
                                                            const SinkEnvCheck& env_problem) {
    return env_problem(sink.token_env);
}

}  // namespace brenlow::outbound
