#pragma once
// Reading one mail message text with GMime: three headers decoded to text
// and the top-level body decoded from its transfer encoding and charset.
#include <optional>
#include <string>
#include <string_view>

namespace brenlow::email {

struct ParsedMail {
    std::string message_id;
    std::string from;  // the whole From value
    std::string subject;
    std::string body;
};

// Nothing when the text is not a mail message.
std::optional<ParsedMail> parse_mail_text(std::string_view raw);

}  // namespace brenlow::email
