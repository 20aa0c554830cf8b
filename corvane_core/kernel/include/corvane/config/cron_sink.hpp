#pragma once
// Where the result of an unattended run goes: a tagged union chosen by the
// key "type", the variant's keys beside the tag in the same map (or a list:
// the tag, then the variant's values in declared order).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/config/describe.hpp"
#include "corvane/config/smtp_config.hpp"
#include "corvane/config/tagged.hpp"
#include "corvane/util/json.hpp"
#include "corvane/script/value.hpp"

namespace corvane::config {

struct CronSink {
    struct Log {
        friend bool operator==(const Log&, const Log&) = default;
    };
    struct Webhook {
        std::string url;
        std::optional<std::string> token_env;
        friend bool operator==(const Webhook&, const Webhook&) = default;
    };
    struct Telegram {
        std::int64_t chat_id = 0;
        std::optional<std::string> token_env;
        friend bool operator==(const Telegram&, const Telegram&) = default;
    };
    struct MessagesDb {
        std::optional<std::string> scope;
        friend bool operator==(const MessagesDb&, const MessagesDb&) = default;
    };
    struct Agent {
        std::string template_;  // key `template`
        std::optional<std::string> session;
        bool run = true;
        std::optional<std::string> prompt_wrap;
        friend bool operator==(const Agent&, const Agent&) = default;
    };
    struct Email {
        std::string to;
        std::optional<std::string> subject;
        SmtpConfig smtp;
        friend bool operator==(const Email&, const Email&) = default;
    };
    struct Workflow {
        std::string name;
        Json input;  // null when missing
        friend bool operator==(const Workflow&, const Workflow&) = default;
    };
    struct Plugin {
        std::string kind;
        Json config;  // null when missing
        friend bool operator==(const Plugin&, const Plugin&) = default;
    };

    // Variant index order is the order of the tags.
    using Variant = std::variant<Log, Webhook, Telegram, MessagesDb, Agent, Email, Workflow, Plugin>;
    static constexpr std::array<std::string_view, 8> kTags{"log",   "webhook", "telegram", "messages_db",
                                                           "agent", "email",   "workflow", "plugin"};

    Variant value;

    std::string_view tag() const { return kTags[value.index()]; }

    // The variant index of a tag text (exact, case-sensitive), or the
    // unknown-variant message listing the eight tags.
    static Result<std::size_t, std::string> deserialize_variant(std::string_view tag);

    // One sink from JSON text, a JSON value or a script value.
    static Result<CronSink, ConfigError> from_json_text(std::string_view text);
    static Result<CronSink, ConfigError> from_json_value(const Json& value);
    static Result<CronSink, ConfigError> from_dynamic(const script::Value& value);

    // The JSON value form ("type" and the variant's keys, in ascending key
    // order once written); an e-mail sink's SMTP password is blanked.
    Json serialize() const;

    friend bool operator==(const CronSink&, const CronSink&) = default;
};

// Read from buffered values whatever the surrounding input (tagged.hpp);
// written with "type" first, then the variant's keys in declared order.
template <>
struct Describe<CronSink> {
    static constexpr std::string_view name = "CronSink";
    static constexpr bool tagged = true;
};

template <>
struct Describe<CronSink::Log> {
    static constexpr std::string_view name = "CronSink::Log";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{};
};

template <>
struct Describe<CronSink::Webhook> {
    using T = CronSink::Webhook;
    static constexpr std::string_view name = "CronSink::Webhook";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(url, kRequired),
        CORVANE_FIELD(token_env),
    };
};

template <>
struct Describe<CronSink::Telegram> {
    using T = CronSink::Telegram;
    static constexpr std::string_view name = "CronSink::Telegram";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(chat_id, kRequired),
        CORVANE_FIELD(token_env),
    };
};

template <>
struct Describe<CronSink::MessagesDb> {
    using T = CronSink::MessagesDb;
    static constexpr std::string_view name = "CronSink::MessagesDb";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(scope),
    };
};

template <>
struct Describe<CronSink::Agent> {
    using T = CronSink::Agent;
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
struct Describe<CronSink::Email> {
    using T = CronSink::Email;
    static constexpr std::string_view name = "CronSink::Email";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(to, kRequired),
        CORVANE_FIELD(subject),
        CORVANE_FIELD(smtp, kRequired),
    };
};

template <>
struct Describe<CronSink::Workflow> {
    using T = CronSink::Workflow;
    static constexpr std::string_view name = "CronSink::Workflow";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(input),
    };
};

template <>
struct Describe<CronSink::Plugin> {
    using T = CronSink::Plugin;
    static constexpr std::string_view name = "CronSink::Plugin";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind, kRequired),
        CORVANE_FIELD(config),
    };
};

}  // namespace corvane::config
