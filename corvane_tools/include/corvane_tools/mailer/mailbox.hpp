#pragma once
// One mailbox as written in an address setting or a tool call: a bare
// address ("user@example.org") or a display name followed by the address in
// angle brackets ("Support <user@example.org>").
#include <optional>
#include <string>
#include <string_view>

#include "corvane/util/result.hpp"

namespace corvane::tools::mailer {

struct Mailbox {
    std::optional<std::string> name;  // the display name, unquoted
    std::string address;              // user@domain

    friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

// The mailbox of `text`, or the reason it is none: "Missing domain or user",
// "Unbalanced angle bracket", "Invalid email user", "Invalid email domain" or
// "Invalid input" (line breaks and other control characters, text after the
// closing bracket, bytes that are not UTF-8).
Result<Mailbox, std::string> parse_mailbox(std::string_view text);

}  // namespace corvane::tools::mailer
