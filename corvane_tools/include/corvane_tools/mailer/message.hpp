#pragma once
// The one plain-text message the mailer sends: From, To, Subject, Date,
// Content-Type "text/plain; charset=utf-8" and the body in a transfer
// encoding that a server without 8-bit support accepts.
#include <cstdint>
#include <string>
#include <string_view>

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

// The whole message, lines ending in CRLF. The subject goes out as encoded
// words wherever it is not plain ASCII, so no line break in it can start a
// header of its own.
Result<std::string, std::string> build_message(const Mailbox& from, const Mailbox& to, std::string_view subject,
                                               std::string_view body);

}  // namespace corvane::tools::mailer
