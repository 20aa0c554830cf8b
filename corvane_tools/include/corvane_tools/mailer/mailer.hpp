#pragma once
// Sending one plain-text e-mail with the settings of an SmtpConfig: the one
// way the system sends mail (the e-mail tool, the e-mail channel's replies,
// results delivered to e-mail sinks). Each call builds its message, opens
// its own connection, closes it afterwards and keeps nothing.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "corvane_tools/mailer/smtp_config.hpp"
#include "corvane_tools/mailer/mailbox.hpp"
#include "corvane_tools/mailer/message.hpp"
#include "corvane/util/result.hpp"

namespace corvane::http {
struct AddressPolicy;
}

namespace corvane::tools::mailer {

struct MailerSettings {
    // The limit of each network step (connect, each reply, a write that
    // makes no progress; whole seconds but for connecting).
    std::chrono::milliseconds step_timeout{std::chrono::seconds(60)};
    // The limit of the whole exchange, the message's upload included.
    std::chrono::milliseconds transfer_timeout{std::chrono::minutes(10)};
    // When set, the server's host passes this gate (corvane/http/address_guard.hpp)
    // and the connection keeps to the address it checked.
    std::shared_ptr<const corvane::http::AddressPolicy> addresses{};
};

// Completes once the server has accepted the message, or with the reason it
// was not sent: the password variable's error, "invalid from address '…': ",
// "invalid to address '…': ", "invalid message: " or "SMTP send failed: "
// followed by the reason, or the TLS server name's error. The password never
// appears in it.
boost::asio::awaitable<Result<void, std::string>> send_message(SmtpConfig smtp, std::string to,
                                                               std::string subject, std::string body,
                                                               MailerSettings settings = {});

// The same to a recipient already taken apart (its address still checked,
// its display name sent as written), as an answer with `reply`'s headers.
boost::asio::awaitable<Result<void, std::string>> send_message(SmtpConfig smtp, Mailbox to,
                                                               std::string subject, std::string body,
                                                               ReplyHeaders reply, MailerSettings settings = {});

}  // namespace corvane::tools::mailer
