#pragma once
// The e-mail tool's file (kind "email_tool"): one plain-text message per
// call, sent through the configured SMTP server.
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane_tools/mailer/smtp_config.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

struct EmailToolConfig {
    std::string kind = "email_tool";
    std::string name;
    std::string description;
    Json parameters;  // a JSON object is the argument schema; anything else: the built-in one
    mailer::SmtpConfig smtp;
    std::optional<std::string> to;       // recipient when a call names none
    std::optional<std::string> subject;  // subject when a call gives none
    std::optional<Json> ui;

    friend bool operator==(const EmailToolConfig&, const EmailToolConfig&) = default;
};

Result<EmailToolConfig, config::ConfigError> read_email_tool_config(std::string_view text,
                                                                    std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::EmailToolConfig);
}  // namespace corvane::config
