#pragma once
// The one plain-text message the mailer sends: From, To, Subject, Date,
// Content-Type "text/plain; charset=utf-8" and the body in a transfer
// encoding that a server without 8-bit support accepts; for an answer to a
// mail, the headers that put it in that mail's thread and mark it automatic.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/result.hpp"
#include "corvane_tools/mailer/mailbox.hpp"

namespace corvane::tools::mailer {

enum class BodyEncoding : std::uint8_t { SevenBit, QuotedPrintable, Base64 };

// "7bit" for ASCII without over-long lines (76 characters with the line
// break), "base64" when more than a third of the bytes are not printable
// ASCII (tab is printable; line breaks and non-ASCII bytes are not),
// "quoted-printable" otherwise. A NUL or a carriage return that does not
// start a line break also rules out "7bit".
BodyEncoding choose_body_encoding(std::string_view body);

// What makes a message an answer to another one.
struct ReplyHeaders {
    // In-Reply-To (RFC 5322 3.6.4): the message identifier answered, in
    // angle brackets; empty: no such header.
    std::string in_reply_to;
    // References: message identifiers in angle brackets, oldest first.
    std::vector<std::string> references;
    // "Auto-Submitted: auto-replied" (RFC 3834 section 5): an answer no
    // person wrote, which other responders leave unanswered.
    bool auto_replied = false;
};

// The whole message, lines ending in CRLF. The subject goes out as encoded
// words wherever it is not plain ASCII, so no line break in it can start a
// header of its own.
// A message identifier of `reply` that is not "<" and ">" around printable
// ASCII without white space fails the message.
Result<std::string, std::string> build_message(const Mailbox& from, const Mailbox& to, std::string_view subject,
                                               std::string_view body, const ReplyHeaders& reply = {});

}  // namespace corvane::tools::mailer
