#pragma once
// Mail that no person wrote, which an answer would only feed back into a
// loop (RFC 3834 sections 2 and 5, RFC 3464): auto-submitted mail (any
// Auto-Submitted but "no"), mail marked X-Autoreply, bulk, list and junk
// mail (Precedence), mailing-list mail (List-Id, List-Unsubscribe), and
// bounces (an empty return path, a MAILER-DAEMON sender, a
// multipart/report).
#include <optional>
#include <string>

namespace brenlow::email {

// The header values that tell; absent headers stay empty.
struct MailSignals {
    std::optional<std::string> auto_submitted;
    std::optional<std::string> x_autoreply;
    std::optional<std::string> precedence;
    std::optional<std::string> list_id;
    std::optional<std::string> list_unsubscribe;
    std::optional<std::string> return_path;
    std::string from_address;
    std::string content_type;  // "type/subtype" of the top-level part, lower case
};

// Why the mail is automatic ("auto-submitted: auto-replied",
// "x-autoreply", "precedence: bulk", "list-id", "list-unsubscribe",
// "bounce: empty return path", "bounce: mailer-daemon",
// "report: multipart/report"); nothing for a person's mail.
std::optional<std::string> automatic_reason(const MailSignals& mail);

}  // namespace brenlow::email
