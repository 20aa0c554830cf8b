#include "corvane_tools/mailer/smtp_client.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <map>
#include <vector>

#include "corvane/http/mail_transfer.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane_tools/http/client_builder.hpp"

namespace corvane::tools::mailer {
namespace {

using Security = SmtpConfig::Security;
using corvane::http::MailFault;
using corvane::http::MailOutcome;

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    return !ec;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

// The server's replies as curl reads them: their texts kept for the error
// text, and the answer to the EHLO after which the client logs in checked
// for what the message needs before curl goes on.
class Replies {
public:
    Replies(Security security, bool needs_utf8) : security_(security), needs_utf8_(needs_utf8) {}

    bool line(std::string_view raw) {
        while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
        const bool digits = raw.size() >= 3 && std::isdigit(static_cast<unsigned char>(raw[0])) &&
                            std::isdigit(static_cast<unsigned char>(raw[1])) &&
                            std::isdigit(static_cast<unsigned char>(raw[2]));
        if (!digits) return true;  // curl judges it
        lines_.emplace_back(raw.size() > 4 ? raw.substr(4) : std::string_view());
        if (raw.size() > 3 && raw[3] == '-') return true;
        const int code = (raw[0] - '0') * 100 + (raw[1] - '0') * 10 + (raw[2] - '0');
        bool go_on = true;
        // A 250 right after a 220 (the greeting, or the go-ahead of STARTTLS)
        // answers EHLO.
        if (code == 250 && last_code_ == 220 && ++ehlo_answers_ == (security_ == Security::StartTls ? 2 : 1))
            go_on = check_extensions();
        last_code_ = code;
        std::string& text = texts_[code];
        text.clear();
        for (const auto& piece : lines_) {
            if (!text.empty()) text += ' ';
            text += piece;
        }
        lines_.clear();
        return go_on;
    }

    // The text of the latest reply with this code (curl may say goodbye
    // after the reply it failed on).
    std::string text_of(long code) const {
        auto it = texts_.find(static_cast<int>(code));
        return it == texts_.end() ? std::string() : it->second;
    }
    const std::optional<std::string>& stop() const { return stop_; }

private:
    bool check_extensions() {
        bool auth = false, utf8 = false;
        for (std::size_t i = 1; i < lines_.size(); ++i) {
            const std::string keyword = upper(lines_[i].substr(0, lines_[i].find(' ')));
            auth = auth || keyword == "AUTH" || keyword.rfind("AUTH=", 0) == 0;
            utf8 = utf8 || keyword == "SMTPUTF8";
        }
        if (!auth) stop_ = "internal client error: No compatible authentication mechanism was found";
        else if (needs_utf8_ && !utf8)
            stop_ = "internal client error: Envelope contains non-ascii chars but server does not support SMTPUTF8";
        return !stop_;
    }

    Security security_;
    bool needs_utf8_;
    std::vector<std::string> lines_;  // of the reply being read
    int last_code_ = 0;
    std::map<int, std::string> texts_;
    int ehlo_answers_ = 0;
    std::optional<std::string> stop_;
};

// The client's reason for a transfer that failed.
std::string failure_text(const MailOutcome& out, const Replies& replies) {
    const std::string code = std::to_string(out.reply_code);
    switch (out.fault) {
        case MailFault::Aborted:
            if (replies.stop()) return *replies.stop();
            break;
        case MailFault::Refused:
            if (out.reply_code < 500) return "transient error (" + code + "): " + replies.text_of(out.reply_code);
            return "permanent error (" + code + "): " + replies.text_of(out.reply_code);
        case MailFault::StartTlsFailed: return "internal client error: STARTTLS is not supported on this server";
        case MailFault::LoginDenied:
            return "internal client error: No compatible authentication mechanism was found";
        case MailFault::Resolve:
        case MailFault::Connect: return "Connection error: " + out.detail;
        case MailFault::TimedOut:
            return std::string(out.connected ? "network error" : "Connection error") +
                   ": timed out waiting for the server";
        case MailFault::Tls: return "tls error: " + out.detail;
        case MailFault::ConnectionLost: return "network error: " + out.detail;
        case MailFault::Protocol: return "response error: " + out.detail;
        default: break;
    }
    return "internal client error: " + out.detail;
}

bool valid_name_label(std::string_view label) {
    if (label.empty() || label.size() > 63) return false;
    return std::all_of(label.begin(), label.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
    });
}

}  // namespace

std::optional<std::string> tls_server_name_error(std::string_view host) {
    const std::string text(host);
    if (is_ip_literal(text)) return std::nullopt;
    std::string_view name = host;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    bool valid = !name.empty() && name.size() <= 253;
    while (valid) {
        const std::size_t dot = name.find('.');
        valid = valid_name_label(name.substr(0, dot));
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    if (valid) return std::nullopt;
    return "invalid TLS server name '" + text + "'";
}

boost::asio::awaitable<Result<void, std::string>> smtp_send(SmtpClientSettings settings, SmtpEnvelope envelope,
                                                            std::string message) {
    corvane::http::MailConnectionOptions options;
    const std::string host = settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host;
    options.base_url = std::string(settings.security == Security::ImplicitTls ? "smtps" : "smtp") + "://" + host +
                       ":" + std::to_string(settings.port);
    options.require_starttls = settings.security == Security::StartTls;
    options.username = settings.username;
    options.password = std::move(settings.password);
    // PLAIN whenever the server offers it, else LOGIN; never another.
    options.login_options = "AUTH=PLAIN;AUTH=LOGIN";
    options.connect_timeout = settings.step_timeout;
    options.response_timeout = settings.step_timeout;
    options.transfer_timeout = settings.transfer_timeout;
    options.connect_to = settings.connect_to;

    Replies replies(settings.security, !is_ascii(envelope.from) || !is_ascii(envelope.to));
    corvane::http::MailStep step;
    step.path = "/" + corvane::http::mail_path_piece(settings.helo_name);
    step.mail_from = envelope.from;
    step.recipients = {envelope.to};
    step.upload = std::move(message);
    step.on_line = [&replies](std::string_view line) { return replies.line(line); };
    step.body_limit = 0;

    // The trust bundle is read from files once, and the exchange blocks: both on the pool.
    MailOutcome out = co_await platform::run_blocking([&options, &step] {
        if (options.require_starttls || options.base_url.starts_with("smtps:"))
            options.ca_file = tools::http::client_builder().ca_file;
        auto connection = corvane::http::MailConnection::create(std::move(options));
        if (!connection) {
            MailOutcome failed;
            failed.fault = MailFault::Other;
            failed.detail = connection.error();
            return failed;
        }
        return (*connection)->perform_here(step);
    });
    if (!out.ok()) co_return Err{failure_text(out, replies)};
    co_return Result<void, std::string>{};
}

}  // namespace corvane::tools::mailer
