#pragma once
// The SMTP submission client, on the shared curl layer: one connection per
// message (plain, TLS from the first byte, or a required STARTTLS upgrade),
// EHLO, AUTH PLAIN or else LOGIN, one sender, one RCPT per recipient, the
// message (dot-stuffed by curl), QUIT. Connecting and each answer of the
// server are bounded by the step time-out, the whole exchange by its own.
// The exchange runs on the blocking pool: no I/O thread waits for it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane_tools/mailer/smtp_config.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::mailer {

struct SmtpClientSettings {
    std::string host;  // also the name the server's certificate must carry
    std::uint16_t port = 587;
    SmtpConfig::Security security = SmtpConfig::Security::StartTls;
    std::string helo_name = "[127.0.0.1]";
    std::string username;
    std::string password;  // never logged nor put into an error text
    // Connecting, each answer, a send that makes no progress (whole seconds
    // but for connecting); and the whole exchange.
    std::chrono::milliseconds step_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds transfer_timeout{std::chrono::minutes(10)};
    // A checked address the connection goes to instead of what `host` resolves to.
    std::optional<boost::asio::ip::tcp::endpoint> connect_to;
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
