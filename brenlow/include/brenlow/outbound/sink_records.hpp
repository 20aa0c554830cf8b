#pragma once
// The records of the sinks that this area delivers (outbound.hpp): a log
// record, a webhook, a Telegram chat, the message store, another agent, an
// e-mail, a plug-in sink. Each is a kind of cron sink (cron_sink.hpp),
// registered with its delivery from its own `<kind>_sink_kind.hpp` here.
// The workflow sink's record is the workflow area's (workflow_sink.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/describe.hpp"
#include "corvane/server_config/cron_sink.hpp"
#include "corvane/util/json.hpp"
#include "corvane_tools/mailer/smtp_config.hpp"

namespace brenlow::outbound {

// The run's end and its answer as log records.
struct LogSink {
    static const corvane::config::CronSinkKind& sink_kind();
    friend bool operator==(const LogSink&, const LogSink&) = default;
};

struct WebhookSink {
    std::string url;
    std::optional<std::string> token_env;
    static const corvane::config::CronSinkKind& sink_kind();
    friend bool operator==(const WebhookSink&, const WebhookSink&) = default;
};

struct TelegramSink {
    std::int64_t chat_id = 0;
    std::optional<std::string> token_env;
    static const corvane::config::CronSinkKind& sink_kind();
    friend bool operator==(const TelegramSink&, const TelegramSink&) = default;
};

struct MessagesDbSink {
    std::optional<std::string> scope;
    static const corvane::config::CronSinkKind& sink_kind();
    friend bool operator==(const MessagesDbSink&, const MessagesDbSink&) = default;
};

struct AgentSink {
    std::string template_;  // key `template`
    std::optional<std::string> session;
    bool run = true;
    std::optional<std::string> prompt_wrap;
    static const corvane::config::CronSinkKind& sink_kind();
    friend bool operator==(const AgentSink&, const AgentSink&) = default;
};

struct EmailSink {
    std::string to;
    std::optional<std::string> subject;
    corvane::tools::mailer::SmtpConfig smtp;
    static const corvane::config::CronSinkKind& sink_kind();
    friend bool operator==(const EmailSink&, const EmailSink&) = default;
};

struct PluginSink {
    std::string kind;
    corvane::Json config;  // null when missing
    static const corvane::config::CronSinkKind& sink_kind();
    friend bool operator==(const PluginSink&, const PluginSink&) = default;
};

}  // namespace brenlow::outbound

namespace corvane::config {

template <>
struct Describe<brenlow::outbound::LogSink> {
    static constexpr std::string_view name = "CronSink::Log";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{};
};

template <>
struct Describe<brenlow::outbound::WebhookSink> {
    using T = brenlow::outbound::WebhookSink;
    static constexpr std::string_view name = "CronSink::Webhook";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(url, kRequired),
        CORVANE_FIELD(token_env),
    };
};

template <>
struct Describe<brenlow::outbound::TelegramSink> {
    using T = brenlow::outbound::TelegramSink;
    static constexpr std::string_view name = "CronSink::Telegram";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(chat_id, kRequired),
        CORVANE_FIELD(token_env),
    };
};

template <>
struct Describe<brenlow::outbound::MessagesDbSink> {
    using T = brenlow::outbound::MessagesDbSink;
    static constexpr std::string_view name = "CronSink::MessagesDb";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(scope),
    };
};

template <>
struct Describe<brenlow::outbound::AgentSink> {
    using T = brenlow::outbound::AgentSink;
    static constexpr std::string_view name = "CronSink::Agent";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        field("template", &T::template_, kRequired),
        CORVANE_FIELD(session),
        CORVANE_FIELD(run),
        CORVANE_FIELD(prompt_wrap),
    };
};

template <>
struct Describe<brenlow::outbound::EmailSink> {
    using T = brenlow::outbound::EmailSink;
    static constexpr std::string_view name = "CronSink::Email";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(to, kRequired),
        CORVANE_FIELD(subject),
        CORVANE_FIELD(smtp, kRequired),
    };
};

template <>
struct Describe<brenlow::outbound::PluginSink> {
    using T = brenlow::outbound::PluginSink;
    static constexpr std::string_view name = "CronSink::Plugin";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind, kRequired),
        CORVANE_FIELD(config),
    };
};

}  // namespace corvane::config
