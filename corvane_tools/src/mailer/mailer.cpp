#include "corvane_tools/mailer/mailer.hpp"

#include "corvane/http/address_guard.hpp"
#include "corvane_tools/mailer/mailbox.hpp"
#include "corvane_tools/mailer/message.hpp"
#include "corvane_tools/mailer/smtp_client.hpp"

namespace corvane::tools::mailer {

boost::asio::awaitable<Result<void, std::string>> send_message(SmtpConfig smtp, std::string to,
                                                               std::string subject, std::string body,
                                                               MailerSettings settings) {
    // The failures in the order the sender's checks meet them.
    if (auto password = smtp.resolve_password(); !password) co_return Err{password.error()};
    if (auto from = parse_mailbox(smtp.from); !from)
        co_return Err{"invalid from address '" + smtp.from + "': " + from.error()};
    auto recipient = parse_mailbox(to);
    if (!recipient) co_return Err{"invalid to address '" + to + "': " + recipient.error()};
    ReplyHeaders plain;  // named: a temporary in the awaited call would be destroyed twice
    co_return co_await send_message(std::move(smtp), std::move(*recipient), std::move(subject), std::move(body),
                                    std::move(plain), settings);
}

boost::asio::awaitable<Result<void, std::string>> send_message(SmtpConfig smtp, Mailbox to,
                                                               std::string subject, std::string body,
                                                               ReplyHeaders reply, MailerSettings settings) {
    auto password = smtp.resolve_password();
    if (!password) co_return Err{password.error()};
    auto from = parse_mailbox(smtp.from);
    if (!from) co_return Err{"invalid from address '" + smtp.from + "': " + from.error()};
    auto recipient = parse_mailbox(to.address);
    if (!recipient) co_return Err{"invalid to address '" + to.address + "': " + recipient.error()};
    recipient->name = std::move(to.name);
    auto message = build_message(*from, *recipient, subject, body, reply);
    if (!message) co_return Err{"invalid message: " + message.error()};

    SmtpClientSettings client;
    client.host = smtp.host;
    client.port = smtp.effective_port();
    client.security = smtp.security();
    client.username = smtp.username;
    client.password = std::move(*password);
    client.step_timeout = settings.step_timeout;
    client.transfer_timeout = settings.transfer_timeout;
    if (client.security != SmtpConfig::Security::Plain) {
        if (auto error = tls_server_name_error(client.host)) co_return Err{std::move(*error)};
    }
    if (settings.addresses) {
        auto checked = co_await corvane::http::checked_endpoint(client.host, client.port, *settings.addresses);
        if (!checked) co_return Err{"SMTP send failed: Connection error: " + checked.error().text()};
        client.connect_to = *checked;
    }
    SmtpEnvelope envelope;
    envelope.from = from->address;
    envelope.to = recipient->address;
    auto sent = co_await smtp_send(std::move(client), std::move(envelope), std::move(*message));
    if (!sent) co_return Err{"SMTP send failed: " + sent.error()};
    co_return Result<void, std::string>{};
}

}  // namespace corvane::tools::mailer
