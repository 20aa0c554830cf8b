#pragma once
// The e-mail section of an agent template: an IMAP mailbox that is polled,
// SMTP settings for replies and result sinks for every answer. Registered
// with the agent template's reader (`kAgentEmail`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/agent_config.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/section_handle.hpp"
#include "corvane/server_config/cron_sink.hpp"
#include "corvane_tools/mailer/smtp_config.hpp"

namespace brenlow::email {

struct EmailConfig {
    std::string imap_host;  // empty: the channel is not started
    std::uint16_t imap_port = 993;
    std::string imap_username;
    std::string imap_password_env;
    std::vector<std::string> allowed_senders;  // addresses, or "@domain"; empty admits every sender
    std::optional<corvane::tools::mailer::SmtpConfig> smtp;  // absent: no reply mail
    std::vector<corvane::config::CronSink> notify;
    std::uint64_t poll_secs = 60;
    // The most replies one sender gets in `sender_reply_window_secs`; a
    // mail past it is flagged seen unanswered. 0: no limit.
    std::uint64_t sender_reply_limit = 10;
    std::uint64_t sender_reply_window_secs = 3600;

    // Both sides trimmed and lower-cased; "@domain" admits every address ending in it.
    bool admits_sender(std::string_view address) const;
    // Seconds between two polls: `poll_secs`, at least 5.
    std::uint64_t poll_interval_secs() const { return poll_secs < 5 ? 5 : poll_secs; }

    friend bool operator==(const EmailConfig&, const EmailConfig&) = default;
};

}  // namespace brenlow::email

namespace corvane::config {

template <>
struct Describe<brenlow::email::EmailConfig> {
    using T = brenlow::email::EmailConfig;
    static constexpr std::string_view name = "EmailConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(imap_host),
        CORVANE_FIELD(imap_port),
        CORVANE_FIELD(imap_username),
        CORVANE_FIELD(imap_password_env),
        CORVANE_FIELD(allowed_senders),
        CORVANE_FIELD(smtp),
        CORVANE_FIELD(notify),
        CORVANE_FIELD(poll_secs),
        CORVANE_FIELD(sender_reply_limit),
        CORVANE_FIELD(sender_reply_window_secs),
    };
};

}  // namespace corvane::config

extern template class corvane::config::Section<
    corvane::config::AgentConfig,
    std::optional<brenlow::email::EmailConfig>>;

namespace brenlow::email {

// The `email` section of an agent template.
inline const corvane::config::Section<corvane::config::AgentConfig, std::optional<EmailConfig>>
    kAgentEmail{"email", 20};

}  // namespace brenlow::email
