#pragma once
// A small IMAP client for the few commands the e-mail channel sends: TLS
// from the first byte (certificate and host name verified, no STARTTLS, no
// plain-text fallback), LOGIN with quoted strings, SELECT, UID SEARCH, UID
// FETCH and UID STORE, LOGOUT. Connecting, every read and every write are
// bounded by their own time-outs, and the exchange yields while it waits: no
// thread is held for it. A session is used on one serial executor (the one
// it was opened on); the password never appears in an error text.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/result.hpp"

namespace brenlow::email {

struct ImapTimeouts {
    std::chrono::milliseconds connect{std::chrono::seconds(60)};
    std::chrono::milliseconds read{std::chrono::seconds(60)};
    std::chrono::milliseconds write{std::chrono::seconds(60)};
};

// The longest literal kept (a whole mail comes as one): a longer one is
// read past, its bytes dropped as they arrive, so that no mail's size is
// what the server holds in memory.
inline constexpr std::size_t kMaxLiteralBytes = std::size_t{64} << 20;
// The most one command's answer keeps (its lines and literals): a longer
// answer fails the command.
inline constexpr std::size_t kMaxReplyBytes = kMaxLiteralBytes + (std::size_t{16} << 20);

// One response line of the server with the literals it carried: in `line`
// each literal "{n}" stays as written and its bytes are in `literals`, in
// order (nothing for one longer than kMaxLiteralBytes).
struct ImapLine {
    std::string line;
    std::vector<std::optional<std::string>> literals;
    std::vector<std::size_t> literal_ends;  // where each "{n}" ends in `line`
};

// The server's answer to one command: its untagged lines and the final
// tagged status ("OK", "NO" or "BAD") with the rest of that line.
struct ImapReply {
    std::vector<ImapLine> untagged;
    std::string status;
    std::string text;
};

// A string as IMAP sends it quoted: in double quotes, backslashes and
// double quotes escaped. Nothing for a text holding CR, LF or NUL, which no
// quoted string may carry.
std::optional<std::string> imap_quote(std::string_view text);

class ImapSession {
public:
    ~ImapSession();
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;

    // Resolves `host`, connects to the first address that answers, shakes
    // hands (TLS, `host` as the server name to verify) and reads the greeting.
    static boost::asio::awaitable<corvane::Result<std::unique_ptr<ImapSession>, std::string>> open(
        std::string host, std::uint16_t port, ImapTimeouts timeouts);

    // LOGIN; a user name or password holding CR or LF is refused before
    // anything is sent.
    boost::asio::awaitable<corvane::Result<void, std::string>> login(std::string username, std::string password);
    // SELECT of the mailbox; the UIDVALIDITY the server reports (0 when it reports none).
    boost::asio::awaitable<corvane::Result<std::uint64_t, std::string>> select(std::string mailbox);
    // UID SEARCH UNSEEN: the unseen messages' UIDs in ascending order.
    boost::asio::awaitable<corvane::Result<std::vector<std::uint64_t>, std::string>> search_unseen();
    // A message as UID FETCH <uid> BODY.PEEK[] gives it (the \Seen flag
    // stays as it is): its text; without one, why (no response, no text, or
    // a text longer than kMaxLiteralBytes).
    struct Fetched {
        std::optional<std::string> text;
        bool too_long = false;
    };
    boost::asio::awaitable<corvane::Result<Fetched, std::string>> fetch_message(std::uint64_t uid);
    // UID STORE <uid> +FLAGS (\Seen).
    boost::asio::awaitable<corvane::Result<void, std::string>> mark_seen(std::uint64_t uid);
    // LOGOUT; its answer is not waited for long and not looked at.
    boost::asio::awaitable<void> logout();

    // The server's greeting line.
    const std::string& greeting() const;

    // One command (the tag is added) and the server's whole answer.
    boost::asio::awaitable<corvane::Result<ImapReply, std::string>> command(std::string text);

private:
    struct Impl;
    explicit ImapSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace brenlow::email
