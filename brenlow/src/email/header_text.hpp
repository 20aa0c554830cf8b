#pragma once
// Header values of an incoming mail read by RFC 5322 and RFC 2047 with
// GMime: unfolded, encoded words decoded whole (a run of adjacent encoded
// words in one charset is one text, the white space between them dropped),
// addresses parsed with their comments, quoted names and groups, message
// identifiers taken from their angle brackets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenlow::email {

// The value unfolded, decoded to UTF-8 and trimmed; line breaks and other
// control characters left in it become spaces.
std::string decode_header_text(std::string_view raw);

struct SenderMailbox {
    std::string address;  // user@domain as written; empty when the value holds no mailbox
    std::string name;     // the display name (or an old-style comment), decoded; may be empty
};

// The first mailbox of an address list (the first member of a group when
// the list starts with one).
SenderMailbox first_mailbox(std::string_view raw);

// The message identifiers of a Message-ID, In-Reply-To or References value,
// in order, each in angle brackets; those longer than kMaxMessageIdLength
// or holding white space are left out.
std::vector<std::string> message_ids(std::string_view raw);

inline constexpr std::size_t kMaxMessageIdLength = 250;

}  // namespace brenlow::email
