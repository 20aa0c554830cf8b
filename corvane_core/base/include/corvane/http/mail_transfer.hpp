#pragma once
// The mail protocols on the shared curl layer: one connection to an SMTP or
// IMAP server and the transfers made on it, one after the other. Its TLS
// follows the client's rules (the system roots, or the bundle with the
// operator's extra roots, the server's name or address checked against its
// certificate, TLS 1.2 at least; never unchecked), and a connection goes to
// the checked address it is pinned to when it has one. A transfer blocks
// while it runs, so it runs on the blocking pool: no I/O thread waits on the
// server. The password never reaches a log or an error text.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/result.hpp"

namespace corvane::http {

struct MailConnectionOptions {
    // "smtp://host:port", "smtps://host:port", "imaps://host:port": the host
    // is also the name the certificate must carry.
    std::string base_url;
    // On a plain URL: upgrade with STARTTLS or fail (never go on in plain
    // text). Without it a plain URL stays plain, an offered upgrade unused.
    bool require_starttls = false;
    std::string username;  // no login when empty
    std::string password;
    // The SASL mechanisms allowed, in curl's form ("AUTH=PLAIN;AUTH=LOGIN").
    std::optional<std::string> login_options;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // Each answer of the server, and a send that makes no progress (whole
    // seconds, rounded up).
    std::chrono::milliseconds response_timeout{std::chrono::seconds(60)};
    // One transfer from its start to its end.
    std::chrono::milliseconds transfer_timeout{std::chrono::minutes(10)};
    std::optional<std::string> ca_file;  // the trust bundle instead of the system roots
    // Connect here whatever the URL's host resolves to (a checked address).
    std::optional<boost::asio::ip::tcp::endpoint> connect_to;
};

// What a transfer does on the connection.
struct MailStep {
    std::string path;  // after the base URL ("/INBOX/;UID=7", "/[127.0.0.1]")
    std::optional<std::string> custom_request;  // an IMAP command sent as it stands
    // SMTP: the envelope and the message (CRLF lines), dot-stuffed by curl.
    std::optional<std::string> mail_from;
    std::vector<std::string> recipients;
    std::optional<std::string> upload;
    // At most this much of what the transfer receives as its body is kept;
    // past it the rest is read and dropped (`body_cut`), or, with
    // `fail_past_limit`, the transfer fails at once.
    std::size_t body_limit = std::size_t{1} << 20;
    bool fail_past_limit = false;
    // Sees every line the server sends outside the body (replies, untagged
    // responses), line break included; false ends the transfer (Aborted).
    std::function<bool(std::string_view line)> on_line;
    // A transfer that would have to open a new connection fails instead
    // (Connect), sending nothing: the steps that rely on what an earlier
    // one set up on the connection (a login, a mailbox opened read-only).
    bool reuse_only = false;
};

// How a transfer ended, by curl's result and the server's last reply code.
enum class MailFault {
    None,
    Resolve,         // the host's name did not resolve
    Connect,         // no connection (refused, unreachable, or none to reuse)
    Tls,             // the handshake or the certificate check failed
    TimedOut,        // the server did not answer (or the transfer ran out of time)
    StartTlsFailed,  // the required upgrade was not offered or was refused
    LoginDenied,     // the login failed, or no mechanism fits
    Refused,         // the server refused a command (a 4xx/5xx reply, an IMAP NO or BAD)
    NotFound,        // IMAP: no such message, or the mailbox was renumbered
    ConnectionLost,  // the connection broke or closed mid-exchange
    Aborted,         // on_line stopped the transfer
    TooLong,         // the body passed its limit (fail_past_limit)
    Protocol,        // an answer curl cannot read
    Other,
};

struct MailOutcome {
    MailFault fault = MailFault::None;
    long reply_code = 0;  // the server's last reply code (SMTP), 0 when none
    std::string detail;   // curl's text for the failure
    std::string body;
    bool body_cut = false;
    bool connected = false;  // a connection was made (or reused)
    bool ok() const { return fault == MailFault::None; }
};

// `text` as one piece of a mail URL's path (an EHLO name, a mailbox): every
// byte but the unreserved ones percent-encoded.
std::string mail_path_piece(std::string_view text);

// Let go of anywhere: the goodbye to the server (QUIT, LOGOUT) happens on
// the blocking pool.
class MailConnection {
public:
    ~MailConnection();
    MailConnection(const MailConnection&) = delete;
    MailConnection& operator=(const MailConnection&) = delete;

    static Result<std::unique_ptr<MailConnection>, std::string> create(MailConnectionOptions options);

    // Runs one transfer on the blocking pool, reusing the connection an
    // earlier one left open. Never two at once on one connection.
    boost::asio::awaitable<MailOutcome> perform(MailStep step);
    // The same on the calling thread (for callers already on the blocking pool).
    MailOutcome perform_here(const MailStep& step);
    // Says goodbye on an open connection, waiting at most `patience` (whole
    // seconds) for the answer, and lets go of it; on the blocking pool.
    static boost::asio::awaitable<void> close(std::unique_ptr<MailConnection> connection,
                                              std::chrono::milliseconds patience);

private:
    struct Handle;
    explicit MailConnection(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace corvane::http
