#include "corvane_tools/mailer/smtp_client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <map>
#include <tuple>
#include <memory>
#include <vector>

#include "corvane/async/step_timer.hpp"
#include "corvane/util/base64.hpp"
#include "corvane_tools/mailer/tls_trust.hpp"

namespace corvane::tools::mailer {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
using Security = config::SmtpConfig::Security;
using boost::system::error_code;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A reply longer than this is no SMTP reply.
constexpr std::size_t kMaxReply = 64 * 1024;

template <class T>
using Outcome = Result<T, std::string>;
using Done = Result<void, std::string>;

struct Reply {
    int code = 0;
    std::vector<std::string> lines;

    std::string text() const {
        std::string out;
        for (const auto& line : lines) {
            if (!out.empty()) out += ' ';
            out += line;
        }
        return out;
    }
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

bool is_ip_literal(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// The reply that was not among the expected ones, as the client's reason.
std::string unexpected(const Reply& reply) {
    const std::string code = std::to_string(reply.code);
    if (reply.code >= 400 && reply.code < 500) return "transient error (" + code + "): " + reply.text();
    if (reply.code >= 500 && reply.code < 600) return "permanent error (" + code + "): " + reply.text();
    return "response error: unexpected reply " + code + ": " + reply.text();
}

// Lines that begin with "." get one more, and the data ends with CRLF "." CRLF.
std::string dot_stuffed(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 64 + 8);
    bool line_start = true;
    for (char ch : message) {
        if (line_start && ch == '.') out += '.';
        out += ch;
        line_start = ch == '\n';
    }
    if (!out.empty() && !(out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0)) out += "\r\n";
    out += ".\r\n";
    return out;
}

// The EHLO keywords in upper case, each with its parameters.
std::map<std::string, std::string> extensions_of(const Reply& reply) {
    std::map<std::string, std::string> out;
    for (std::size_t i = 1; i < reply.lines.size(); ++i) {
        std::string_view line = reply.lines[i];
        const std::size_t space = line.find(' ');
        std::string keyword = upper(line.substr(0, space));
        std::string params = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
        // The old "AUTH=LOGIN PLAIN" form.
        if (keyword.rfind("AUTH=", 0) == 0) {
            params = keyword.substr(5) + (params.empty() ? "" : " " + params);
            keyword = "AUTH";
        }
        auto& slot = out[keyword];
        if (!slot.empty() && !params.empty()) slot += ' ';
        slot += params;
    }
    return out;
}

bool offers_mechanism(const std::map<std::string, std::string>& extensions, std::string_view mechanism) {
    auto it = extensions.find("AUTH");
    if (it == extensions.end()) return false;
    std::string_view rest = it->second;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        if (upper(rest.substr(0, space)) == mechanism) return true;
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return false;
}

class Session {
public:
    Session(const Strand& strand, asio::ssl::context& context, const SmtpClientSettings& settings)
        : settings_(settings), resolver_(strand), stream_(strand, context), steps_(strand, [this] {
              error_code ignored;
              resolver_.cancel();
              socket().cancel(ignored);
          }) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    asio::awaitable<Done> run(const SmtpEnvelope& envelope, const std::string& message) {
        if (auto connected = co_await connect(); !connected) co_return connected;
        if (settings_.security == Security::ImplicitTls) {
            if (auto secured = co_await handshake(); !secured) co_return secured;
        }
        if (auto greeting = co_await expect_reply(220); !greeting) co_return Err{greeting.error()};
        auto extensions = co_await ehlo();
        if (!extensions) co_return Err{extensions.error()};
        if (settings_.security == Security::StartTls) {
            if (!extensions->contains("STARTTLS"))
                co_return Err{std::string("internal client error: STARTTLS is not supported on this server")};
            if (auto ready = co_await command("STARTTLS", 220); !ready) co_return Err{ready.error()};
            // Bytes sent before the handshake would be read as if protected.
            if (!buffer_.empty())
                co_return Err{std::string("response error: unexpected data after the STARTTLS reply")};
            if (auto secured = co_await handshake(); !secured) co_return secured;
            extensions = co_await ehlo();
            if (!extensions) co_return Err{extensions.error()};
        }
        if (auto authed = co_await authenticate(*extensions); !authed) co_return authed;
        if (auto sent = co_await transfer(*extensions, envelope, message); !sent) co_return sent;
        co_await quit();
        co_return Done{};
    }

private:
    tcp::socket& socket() { return stream_.next_layer(); }

    // The time-out of one network step: when it ends first, the pending
    // operation is cancelled and reported as timed out.
    void arm() { steps_.arm(settings_.step_timeout); }
    void disarm() { steps_.disarm(); }

    std::string failure(std::string_view kind, const error_code& ec) const {
        if (steps_.timed_out()) return std::string(kind) + ": timed out waiting for the server";
        if (ec == asio::error::eof) return std::string(kind) + ": the server closed the connection";
        return std::string(kind) + ": " + ec.message();
    }

    asio::awaitable<Done> connect() {
        if (is_ip_literal(settings_.host)) {
            arm();
            auto [ec] = co_await socket().async_connect(
                tcp::endpoint(asio::ip::make_address(settings_.host), settings_.port), kTuple);
            disarm();
            if (ec) co_return Err{failure("Connection error", ec)};
            co_return Done{};
        }
        arm();
        auto [resolve_ec, endpoints] =
            co_await resolver_.async_resolve(settings_.host, std::to_string(settings_.port), kTuple);
        disarm();
        if (resolve_ec) co_return Err{failure("Connection error", resolve_ec)};
        arm();
        auto [ec, endpoint] = co_await asio::async_connect(socket(), endpoints, kTuple);
        disarm();
        (void)endpoint;
        if (ec) co_return Err{failure("Connection error", ec)};
        co_return Done{};
    }

    asio::awaitable<Done> handshake() {
        SSL* ssl = stream_.native_handle();
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const bool ip = is_ip_literal(settings_.host);
        const int named = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, settings_.host.c_str())
                             : X509_VERIFY_PARAM_set1_host(param, settings_.host.c_str(), settings_.host.size());
        if (named != 1 || (!ip && SSL_set_tlsext_host_name(ssl, settings_.host.c_str()) != 1))
            co_return Err{"invalid TLS server name '" + settings_.host + "'"};
        arm();
        auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::client, kTuple);
        disarm();
        if (ec) {
            if (steps_.timed_out()) co_return Err{failure("tls error", ec)};
            std::string detail = ec.message();
            const long verified = SSL_get_verify_result(ssl);
            if (verified != X509_V_OK) detail += std::string(" (") + X509_verify_cert_error_string(verified) + ")";
            co_return Err{"tls error: " + detail};
        }
        tls_ = true;
        co_return Done{};
    }

    asio::awaitable<Outcome<std::string>> read_line() {
        arm();
        error_code ec;
        std::size_t n = 0;
        // (No co_await inside a conditional expression: g++ 12 mishandles its temporaries.)
        if (tls_) {
            std::tie(ec, n) =
                co_await asio::async_read_until(stream_, asio::dynamic_buffer(buffer_, kMaxReply), '\n', kTuple);
        } else {
            std::tie(ec, n) =
                co_await asio::async_read_until(socket(), asio::dynamic_buffer(buffer_, kMaxReply), '\n', kTuple);
        }
        disarm();
        if (ec == asio::error::not_found) co_return Err{std::string("response error: the reply is too long")};
        if (ec) co_return Err{failure("network error", ec)};
        std::string line = buffer_.substr(0, n - 1);
        buffer_.erase(0, n);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        co_return line;
    }

    asio::awaitable<Outcome<Reply>> read_reply() {
        Reply reply;
        std::size_t total = 0;
        for (;;) {
            auto line = co_await read_line();
            if (!line) co_return Err{line.error()};
            total += line->size();
            if (total > kMaxReply) co_return Err{std::string("response error: the reply is too long")};
            const bool digits = line->size() >= 3 && std::isdigit(static_cast<unsigned char>((*line)[0])) &&
                                std::isdigit(static_cast<unsigned char>((*line)[1])) &&
                                std::isdigit(static_cast<unsigned char>((*line)[2]));
            if (!digits || (line->size() > 3 && (*line)[3] != ' ' && (*line)[3] != '-'))
                co_return Err{std::string("response error: malformed reply line")};
            const int code = std::stoi(line->substr(0, 3));
            if (reply.code != 0 && code != reply.code)
                co_return Err{std::string("response error: reply lines with different codes")};
            reply.code = code;
            reply.lines.push_back(line->size() > 4 ? line->substr(4) : std::string());
            if (line->size() <= 3 || (*line)[3] == ' ') co_return reply;
        }
    }

    asio::awaitable<Done> write(std::string_view bytes) {
        arm();
        error_code ec;
        if (tls_) {
            std::tie(ec, std::ignore) = co_await asio::async_write(stream_, asio::buffer(bytes), kTuple);
        } else {
            std::tie(ec, std::ignore) = co_await asio::async_write(socket(), asio::buffer(bytes), kTuple);
        }
        disarm();
        if (ec) co_return Err{failure("network error", ec)};
        co_return Done{};
    }

    // The next reply, when its code is `expected` (or `alternative`).
    asio::awaitable<Outcome<Reply>> expect_reply(int expected, int alternative = -1) {
        auto reply = co_await read_reply();
        if (!reply) co_return reply;
        if (reply->code != expected && reply->code != alternative) co_return Err{unexpected(*reply)};
        co_return reply;
    }

    asio::awaitable<Outcome<Reply>> command(const std::string& line, int expected, int alternative = -1) {
        if (auto written = co_await write(line + "\r\n"); !written) co_return Err{written.error()};
        co_return co_await expect_reply(expected, alternative);
    }

    asio::awaitable<Outcome<std::map<std::string, std::string>>> ehlo() {
        auto reply = co_await command("EHLO " + settings_.helo_name, 250);
        if (!reply) co_return Err{reply.error()};
        co_return extensions_of(*reply);
    }

    asio::awaitable<Done> authenticate(const std::map<std::string, std::string>& extensions) {
        if (offers_mechanism(extensions, "PLAIN")) {
            std::string credentials;
            credentials += '\0';
            credentials += settings_.username;
            credentials += '\0';
            credentials += settings_.password;
            auto done = co_await command("AUTH PLAIN " + util::base64_encode(credentials), 235);
            if (!done) co_return Err{done.error()};
            co_return Done{};
        }
        if (offers_mechanism(extensions, "LOGIN")) {
            auto asked = co_await command("AUTH LOGIN", 334);
            if (!asked) co_return Err{asked.error()};
            asked = co_await command(util::base64_encode(settings_.username), 334);
            if (!asked) co_return Err{asked.error()};
            auto done = co_await command(util::base64_encode(settings_.password), 235);
            if (!done) co_return Err{done.error()};
            co_return Done{};
        }
        co_return Err{std::string("internal client error: No compatible authentication mechanism was found")};
    }

    asio::awaitable<Done> transfer(const std::map<std::string, std::string>& extensions, const SmtpEnvelope& envelope,
                                   const std::string& message) {
        std::string mail_from = "MAIL FROM:<" + envelope.from + ">";
        if (!is_ascii(envelope.from) || !is_ascii(envelope.to)) {
            if (!extensions.contains("SMTPUTF8"))
                co_return Err{std::string(
                    "internal client error: Envelope contains non-ascii chars but server does not support SMTPUTF8")};
            mail_from += " SMTPUTF8";
        }
        if (auto r = co_await command(mail_from, 250); !r) co_return Err{r.error()};
        if (auto r = co_await command("RCPT TO:<" + envelope.to + ">", 250, 251); !r) co_return Err{r.error()};
        if (auto r = co_await command("DATA", 354); !r) co_return Err{r.error()};
        if (auto written = co_await write(dot_stuffed(message)); !written) co_return written;
        if (auto r = co_await expect_reply(250); !r) co_return Err{r.error()};
        co_return Done{};
    }

    // The message is accepted by now: the goodbye is a courtesy whose
    // failure changes nothing.
    asio::awaitable<void> quit() {
        if (auto written = co_await write("QUIT\r\n"); written) co_await read_reply();
        error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    const SmtpClientSettings& settings_;
    tcp::resolver resolver_;
    asio::ssl::stream<tcp::socket> stream_;
    corvane::async::StepTimer steps_;
    bool tls_ = false;
    std::string buffer_;
};

asio::awaitable<Done> run_session(Strand strand, std::shared_ptr<asio::ssl::context> context,
                                  SmtpClientSettings settings, SmtpEnvelope envelope, std::string message) {
    try {
        Session session(strand, *context, settings);
        co_return co_await session.run(envelope, message);
    } catch (const std::exception& e) {
        co_return Err{std::string("internal client error: ") + e.what()};
    }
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

asio::awaitable<Result<void, std::string>> smtp_send(SmtpClientSettings settings, SmtpEnvelope envelope,
                                                     std::string message) {
    std::shared_ptr<asio::ssl::context> context;
    if (settings.security == Security::Plain) context = plain_context();
    else context = co_await trusted_context();
    if (!context) co_return Err{std::string("tls error: the TLS client could not be set up")};
    Strand strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(
        strand, run_session(strand, std::move(context), std::move(settings), std::move(envelope), std::move(message)),
        asio::use_awaitable);
}

}  // namespace corvane::tools::mailer
