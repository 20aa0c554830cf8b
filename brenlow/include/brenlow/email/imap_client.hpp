#pragma once
// The IMAP client of the e-mail channel, on the shared curl layer: TLS from
// the first byte (certificate and host name verified, no STARTTLS, no
// plain-text fallback), the login (a SASL mechanism the server offers, else
// LOGIN), the mailbox selected, UID SEARCH, UID FETCH
// with the mailbox opened read-only (so that fetching leaves \Seen as it
// is), UID STORE, LOGOUT. Connecting and each answer of the server are
// bounded by their own time-outs; the exchange runs on the blocking pool, so
// no I/O thread waits for it. The password never appears in an error text.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/result.hpp"

namespace corvane::http {
class MailConnection;
}

namespace brenlow::email {

struct ImapTimeouts {
    std::chrono::milliseconds connect{std::chrono::seconds(60)};
    // Each answer of the server, and a send or a fetch that makes no
    // progress (whole seconds, rounded up).
    std::chrono::milliseconds read{std::chrono::seconds(60)};
    std::chrono::milliseconds write{std::chrono::seconds(60)};
};

// The longest message kept: the rest of a longer one is read past, its
// bytes dropped as they arrive, so that no mail's size is what the server
// holds in memory.
inline constexpr std::size_t kMaxLiteralBytes = std::size_t{64} << 20;
// The most the lines of the answer to one command may carry (all of it but
// a fetched message): a longer answer fails the command.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{256} << 10;

// One untagged response line of the server ("* SEARCH 3 4").
struct ImapLine {
    std::string line;
};

// The server's answer to one command: its untagged lines and the final
// tagged status ("OK") with the rest of that line.
struct ImapReply {
    std::vector<ImapLine> untagged;
    std::string status;
    std::string text;
};

// A string as IMAP sends it quoted: in double quotes, backslashes and
// double quotes escaped. Nothing for a text holding CR, LF or NUL, which no
// quoted string may carry.
std::optional<std::string> imap_quote(std::string_view text);

struct ImapAccount {
    std::string host;  // also the name the certificate must carry
    std::uint16_t port = 993;
    std::string username;
    std::string password;
};

class ImapSession {
public:
    ~ImapSession();
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;

    // Connects, shakes hands, reads the greeting, logs in and selects
    // `mailbox`. With `uidvalidity`, fails ("renumbered") when the mailbox's
    // is another one. A user name or password holding CR or LF is refused
    // before anything is sent.
    static boost::asio::awaitable<corvane::Result<std::unique_ptr<ImapSession>, std::string>> open(
        ImapAccount account, std::string mailbox, ImapTimeouts timeouts,
        std::optional<std::uint64_t> uidvalidity = std::nullopt);

    // The UIDVALIDITY the server reported for the mailbox (0 when it reported none).
    std::uint64_t uidvalidity() const;
    // The server's greeting line.
    const std::string& greeting() const;

    // UID SEARCH UNSEEN: the unseen messages' UIDs in ascending order.
    boost::asio::awaitable<corvane::Result<std::vector<std::uint64_t>, std::string>> search_unseen();
    // A message as UID FETCH <uid> BODY[] gives it while the mailbox is open
    // read-only (its \Seen flag stays as it is): its text; without one, why
    // (no message, no text curl can read, or a text longer than kMaxLiteralBytes).
    struct Fetched {
        std::optional<std::string> text;
        bool too_long = false;
    };
    boost::asio::awaitable<corvane::Result<Fetched, std::string>> fetch_message(std::uint64_t uid);
    // UID STORE <uid> +FLAGS (\Seen), the mailbox open read-write.
    boost::asio::awaitable<corvane::Result<void, std::string>> mark_seen(std::uint64_t uid);
    // LOGOUT; its answer is not waited for long.
    boost::asio::awaitable<void> logout();

    // One command sent as it stands, and its untagged lines and status. An
    // answer that carries literals is not read here.
    boost::asio::awaitable<corvane::Result<ImapReply, std::string>> command(std::string text);

private:
    struct State;
    ImapSession(std::unique_ptr<corvane::http::MailConnection> connection, std::unique_ptr<State> state);
    std::unique_ptr<corvane::http::MailConnection> connection_;
    std::unique_ptr<State> state_;
};

}  // namespace brenlow::email
