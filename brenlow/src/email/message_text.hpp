#pragma once
// Reading one mail message with GMime: the headers the channel uses,
// decoded whole, and the text the sender wrote taken from the MIME
// structure: the text/plain parts of the body (of an alternative, the plain
// one), else its HTML part as text, each decoded from its transfer encoding
// and charset; every other part is an attachment, named, never read as text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/email/intake.hpp"

namespace brenlow::email {

struct ParsedMail {
    std::string message_id;  // the Message-Id header unfolded and trimmed
    std::string from_address;
    std::string from_name;
    std::string subject;
    std::string text;  // the body's text, line breaks as LF
    std::vector<EmailAttachment> attachments;
    std::vector<std::string> references;  // of References, else of In-Reply-To
    std::optional<std::string> automatic;  // why no person wrote it (automatic.hpp)
};

// The most attachments a mail's record lists.
inline constexpr std::size_t kMaxAttachments = 100;

// Nothing when the text is not a mail message.
std::optional<ParsedMail> parse_mail_text(std::string_view raw);

}  // namespace brenlow::email
