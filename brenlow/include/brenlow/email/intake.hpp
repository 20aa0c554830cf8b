#pragma once
// One poll of an agent's inbox: the unseen messages as records, left unseen
// on the server until the channel has handled each one and flags it.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/email/imap_client.hpp"
#include "brenlow/email/settings.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::email {

struct EmailAttachment {
    std::string name;  // the file name; empty when the part gives none
    std::string type;  // "type/subtype", lower case
    std::uint64_t size = 0;  // bytes, decoded

    friend bool operator==(const EmailAttachment&, const EmailAttachment&) = default;
};

struct IncomingEmail {
    std::string message_id;  // the Message-Id header as written (angle brackets kept); empty without one
    std::string from;        // the sender's address; empty without a From header or a mailbox in it
    std::string from_name;   // the sender's display name, decoded; may be empty
    std::string subject;     // decoded; empty without one
    // What the sender wrote in this mail (their text part, else their HTML
    // part as text), the quoted earlier mail left out; line breaks as LF.
    std::string body;
    std::string quoted;  // the earlier mail the text quotes; empty when none
    std::vector<EmailAttachment> attachments;
    // The thread a reply joins: the message's own identifier (empty when it
    // has none that reads) and the References a reply carries (the
    // message's References, else its In-Reply-To, and its own identifier).
    std::string reply_to_id;
    std::vector<std::string> references;
    // Why no person wrote the mail (an auto-reply, list mail, a bounce);
    // empty for a person's mail.
    std::string automatic;
    // Where the message sits on the server, for flagging it seen later.
    std::uint64_t uid = 0;
    std::uint64_t uidvalidity = 0;
};

// The address of a From value read by RFC 5322: the first mailbox's
// address (of a group, its first member), comments and display names left
// out; empty when the value holds no mailbox.
std::string sender_address(std::string_view from_value);

// The most message identifiers a reply's References carries: the first
// of the thread and the newest ones.
inline constexpr std::size_t kMaxReferences = 20;

// The record of one message text (uid and uidvalidity left 0), or nothing
// when the text does not parse as a mail message.
std::optional<IncomingEmail> parse_message(std::string_view raw);

// The mail texts one poll keeps at most: once the messages fetched reach
// it, the rest stay unseen for the next poll.
inline constexpr std::size_t kMaxPollBytes = std::size_t{64} << 20;

// Connects to the inbox of `config` (the password read from its variable
// now), selects INBOX and fetches the unseen messages without flagging them,
// in ascending order up to kMaxPollBytes. Messages without text, longer than
// kMaxLiteralBytes or that are not mail messages are flagged seen at once
// and left out. Any failure fails the whole poll and flags nothing.
boost::asio::awaitable<corvane::Result<std::vector<IncomingEmail>, std::string>> fetch_unseen(
    EmailConfig config, ImapTimeouts timeouts = {});

// Flags one message seen in a session of its own; nothing is stored when
// the mailbox's UIDVALIDITY is no longer `uidvalidity`.
boost::asio::awaitable<corvane::Result<void, std::string>> mark_seen(EmailConfig config, std::uint64_t uidvalidity,
                                                                     std::uint64_t uid, ImapTimeouts timeouts = {});

}  // namespace brenlow::email
