#pragma once
// The e-mail section of an agent template: an IMAP mailbox that is polled,
// SMTP settings for replies and result sinks for every answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/cron_sink.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/smtp_config.hpp"

namespace corvane::config {

struct EmailConfig {
    std::string imap_host;  // empty: the channel is not started
    std::uint16_t imap_port = 993;
    std::string imap_username;
    std::string imap_password_env;
    std::vector<std::string> allowed_senders;  // addresses, or "@domain"; empty admits every sender
    std::optional<SmtpConfig> smtp;            // absent: no reply mail
    std::vector<CronSink> notify;
    std::uint64_t poll_secs = 60;

    // Both sides trimmed and lower-cased; "@domain" admits every address ending in it.
    bool admits_sender(std::string_view address) const;
    // Seconds between two polls: `poll_secs`, at least 5.
    std::uint64_t poll_interval_secs() const { return poll_secs < 5 ? 5 : poll_secs; }

    friend bool operator==(const EmailConfig&, const EmailConfig&) = default;
};

template <>
struct Describe<EmailConfig> {
    static constexpr std::string_view name = "EmailConfig";
    static constexpr auto fields = std::tuple{
        field("imap_host", &EmailConfig::imap_host),
        field("imap_port", &EmailConfig::imap_port),
        field("imap_username", &EmailConfig::imap_username),
        field("imap_password_env", &EmailConfig::imap_password_env),
        field("allowed_senders", &EmailConfig::allowed_senders),
        field("smtp", &EmailConfig::smtp),
        field("notify", &EmailConfig::notify),
        field("poll_secs", &EmailConfig::poll_secs),
    };
};

}  // namespace corvane::config
