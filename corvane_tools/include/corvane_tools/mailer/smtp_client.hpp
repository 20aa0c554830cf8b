#pragma once
// A small SMTP submission client: one connection per message (plain, TLS
// from the first byte, or a required STARTTLS upgrade), EHLO, AUTH PLAIN or
// else LOGIN, one sender, one recipient, the message, QUIT. Every network
// step is bounded by its own time-out, and the exchange yields while it
// waits: no thread is held for it.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/smtp_config.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::mailer {

struct SmtpClientSettings {
    std::string host;  // also the name the server's certificate must carry
    std::uint16_t port = 587;
    config::SmtpConfig::Security security = config::SmtpConfig::Security::StartTls;
    std::string helo_name = "[127.0.0.1]";
    std::string username;
    std::string password;  // never logged nor put into an error text
    std::chrono::milliseconds step_timeout{std::chrono::seconds(60)};
};

struct SmtpEnvelope {
    std::string from;  // bare addresses
    std::string to;
};

// Why TLS cannot be prepared for `host` (no valid server name), or nothing.
std::optional<std::string> tls_server_name_error(std::string_view host);

// Sends `message` (CRLF lines, not yet dot-stuffed). The error is the
// client's reason: "Connection error", "network error", "tls error",
// "response error", "internal client error", "transient error (<code>)" or
// "permanent error (<code>)", followed by ": " and the detail.
boost::asio::awaitable<Result<void, std::string>> smtp_send(SmtpClientSettings settings, SmtpEnvelope envelope,
                                                            std::string message);

}  // namespace corvane::tools::mailer
