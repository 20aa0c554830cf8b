#pragma once
// Settings for sending mail through an SMTP server: the mailer's, the
// e-mail tool's, the e-mail channel's replies and the e-mail sink's.
#include <cstdint>
#include <optional>
#include <string>

#include "corvane/config/describe.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::mailer {

struct SmtpConfig {
    std::string host;
    std::optional<std::uint16_t> port;  // absent: chosen by `tls`
    std::string username;
    std::string password;  // used only when `password_env` is absent; never shown
    std::optional<std::string> password_env;
    std::string from;
    std::string tls = default_tls();

    static std::string default_tls() { return "starttls"; }

    // Transport security: exactly "none" is plain, exactly "ssl" is TLS from
    // the first byte, anything else a required STARTTLS upgrade.
    enum class Security : std::uint8_t { Plain, ImplicitTls, StartTls };
    Security security() const;
    // `port`, or 25, 465 or 587 by the security.
    std::uint16_t effective_port() const;

    // The password to send with: the variable named by `password_env` when
    // that is present ("SMTP password env var '<name>' is not set" when the
    // variable is unset or not valid text), otherwise `password`.
    Result<std::string, std::string> resolve_password() const;

    friend bool operator==(const SmtpConfig&, const SmtpConfig&) = default;
};

}  // namespace corvane::tools::mailer

namespace corvane::config {

template <>
struct Describe<tools::mailer::SmtpConfig> {
    using T = tools::mailer::SmtpConfig;
    static constexpr std::string_view name = "SmtpConfig";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(host, kRequired),
        CORVANE_FIELD(port),
        CORVANE_FIELD(username, kRequired),
        CORVANE_FIELD(password, kSecret),
        CORVANE_FIELD(password_env),
        CORVANE_FIELD(from, kRequired),
        CORVANE_FIELD(tls),
    };
};

}  // namespace corvane::config
